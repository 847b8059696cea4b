#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>
#include <map>
#include <string>

#include "Tolvik/Common/OpenURL.h"

namespace tolvik {

class BuildLogFollower;
class BuildLogView;
class EngineClock;
class Executor;
class EngineFace;

// The Build Log windows: at most one per Build. Showing a Build whose window
// is open brings that window forward; a new window cascades from an open,
// visible one, or is centred on the screen. A window's title follows its
// Build ("api · main · Build failed"). Closing a window ends its view, the
// follow task and the follower, and forgets the window.
//
// Made once by the application delegate; main thread only.
class BuildLogWindows final : public QObject {
    Q_OBJECT
public:
    static constexpr int windowWidth = 760;
    static constexpr int windowHeight = 520;

    // The windows' follow tasks run on `executor`; their facts read `clock`.
    BuildLogWindows(EngineFace& engine, Executor& executor, const EngineClock& clock,
                    QObject* parent = nullptr);
    ~BuildLogWindows() override;

    // Opens the Build's window or brings it forward. A Build the engine does
    // not hold (not loaded, gone, or dropped from its Worker's history)
    // opens nothing.
    void show(const std::string& buildID, const std::string& workerID);

    // The open window of a Build; null when none.
    QWidget* window(const std::string& buildID) const;
    std::size_t count() const { return windows_.size(); }

    // "<Worker> · <branch> · <status>"; a Build without a branch leaves its
    // part out, an empty branch stays as an empty part.
    static QString title(const BuildLogFollower& follower);

    // How the windows open dashboard pages (tests record instead).
    void setOpenURL(OpenURL open) { open_ = std::move(open); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void windowWillClose(QWidget* window);
    void trackTitle(QWidget* window, BuildLogView* view);

    EngineFace& engine_;
    Executor& executor_;
    const EngineClock& clock_;
    // The only owners of the windows.
    std::map<std::string, QWidget*> windows_;
    OpenURL open_ = openInBrowser();
};

}  // namespace tolvik
