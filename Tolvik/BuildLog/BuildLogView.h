#pragma once

#include <QTimer>
#include <QWidget>
#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

#include "Tolvik/BuildLog/BuildLogPresentation.h"
#include "Tolvik/Common/OpenURL.h"
#include "TolvikCore/Async/Observation.h"
#include "TolvikCore/Async/Scope.h"
#include "TolvikCore/Engine/EngineClock.h"
#include "TolvikCore/Workers/BuildLogFollower.h"

class QLabel;
class QPushButton;
class QStackedWidget;

namespace tolvik {

class ActivityIcon;
class ActivitySpinner;
class BuildLogTextView;
class ElidedLabel;
class EngineFace;

// The content of a Build Log window: which Build is read (icon, title, a
// facts line that ticks every second), Copy All and the dashboard link, and
// below either the log with its status bar or a placeholder that tells the
// state of the reading. Runs the follower from its first showing until it is
// destroyed; "Try Again" restarts it after a failure.
//
// Main thread only. The only owner of its follower: destroying the view
// cancels the follow task and ends the follower.
class BuildLogView final : public QWidget {
    Q_OBJECT
public:
    // `executor` runs the follow task; `clock` is the engine's (tests run in
    // virtual time). Both outlive the view.
    BuildLogView(std::unique_ptr<BuildLogFollower> follower, Executor& executor, const EngineClock& clock,
                 QWidget* parent = nullptr);
    ~BuildLogView() override;

    BuildLogFollower& follower() { return *follower_; }
    void setOpenURL(OpenURL open) { open_ = std::move(open); }

    // Copies every line's text, joined by line feeds (no time labels, no
    // trailing line feed).
    void copyAll();
    // Restarts reading where the follower stands.
    void tryAgain();
    // Scrolls the log to its end.
    void jumpToLatest();
    void openDashboard();

    int attempt() const { return attempt_; }
    bool isAtBottom() const { return isAtBottom_; }
    int scrollToBottomRequest() const { return scrollToBottomRequest_; }
    const BuildLogPresentation& presentation() const { return presentation_; }
    // The log area; null while there is no line.
    BuildLogTextView* textView() const { return text_; }
    QString factsText() const;
    QString titleText() const;
    bool isCopyAllEnabled() const;
    bool isJumpButtonVisible() const;

    // Reads the facts line's clock again.
    void refreshFacts();

signals:
    // The follower's Build changed (its status, times or branch).
    void buildChanged();

protected:
    void showEvent(QShowEvent* event) override;

private:
    QWidget* makeHeader();
    QWidget* makePlaceholderPage();
    QWidget* makeLogPage();
    void startFollowing();
    void render();
    void renderHeader();
    void renderLog();
    void renderPresentation();
    void setAtBottom(bool atBottom);

    std::unique_ptr<BuildLogFollower> follower_;
    const EngineClock& clock_;
    OpenURL open_ = openInBrowser();
    int attempt_ = 0;
    bool isAtBottom_ = true;
    int scrollToBottomRequest_ = 0;
    bool started_ = false;
    BuildLogPresentation presentation_;
    // What presentation_ was made of; none before the first.
    std::optional<BuildLogFollower::State> presentedState_;
    std::size_t presentedCount_ = 0;

    ActivityIcon* icon_ = nullptr;
    ElidedLabel* title_ = nullptr;
    ElidedLabel* facts_ = nullptr;
    QPushButton* copyAll_ = nullptr;
    QPushButton* dashboardLink_ = nullptr;
    QStackedWidget* area_ = nullptr;
    // Placeholder page.
    ActivitySpinner* progress_ = nullptr;
    QWidget* labelled_ = nullptr;
    QLabel* placeholderSymbol_ = nullptr;
    QLabel* placeholderTitle_ = nullptr;
    QLabel* placeholderDescription_ = nullptr;
    QPushButton* placeholderTryAgain_ = nullptr;
    QPushButton* placeholderLink_ = nullptr;
    // Log page.
    QWidget* logPage_ = nullptr;
    BuildLogTextView* text_ = nullptr;
    ActivitySpinner* statusSpinner_ = nullptr;
    QLabel* statusSymbol_ = nullptr;
    ElidedLabel* statusText_ = nullptr;
    QPushButton* statusTryAgain_ = nullptr;
    QPushButton* jump_ = nullptr;

    QTimer factsTimer_;
    std::vector<Subscription> subscriptions_;
    // Last: the follow task dies before the follower it runs.
    Scope scope_;
};

}  // namespace tolvik
