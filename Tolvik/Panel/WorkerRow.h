#pragma once

#include <QPointer>
#include <QWidget>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Tolvik/Common/OpenURL.h"
#include "TolvikCore/Support/Date.h"
#include "TolvikCore/Workers/Worker.h"

class QMenu;
class QVariantAnimation;
class QVBoxLayout;

namespace tolvik {

class ActivityRow;
class EngineFace;
class PopoverRouter;

// What a Worker row shows in its header at one moment.
struct WorkerHeader {
    std::string_view symbol;  // ActivityIcon::symbolName of the newest activity
    QString name;
    bool muted = false;
    // The newest activity's summary, or "No Deployments yet".
    QString summary;
    // How long ago the newest activity was; empty without history.
    QString time;

    bool operator==(const WorkerHeader&) const = default;

    static WorkerHeader make(const Worker& worker, bool muted, Date now);
};

// One Worker in the Deployments list: a header line (status icon, name with a
// bell-slash mark while muted, summary, time since the newest activity,
// chevron) that folds and unfolds the Worker's history, with a menu to mute
// or unmute it and to open its dashboard page. A highlighted activity unfolds
// the row and is marked. A divider under the row, indented like the history,
// separates it from the next.
//
// The header is drawn, not built of child widgets, so a long list stays cheap
// to build and to update; history entries exist only while unfolded.
class WorkerRow final : public QWidget {
    Q_OBJECT
public:
    WorkerRow(const Worker& worker, EngineFace& engine, PopoverRouter* router,
              std::shared_ptr<OpenURL> openURL, double scale, std::function<Date()> clock,
              QWidget* parent = nullptr);
    ~WorkerRow() override;

    const Worker& worker() const { return worker_; }
    std::string workerID() const { return worker_.id(); }
    // Updates the row in place; an equal Worker changes nothing.
    void setWorker(const Worker& worker);
    // Follows the engine's muted set (the mark and the menu's label).
    void setMuted(bool muted);
    bool isMuted() const { return header_.muted; }

    const std::optional<std::string>& highlightedActivityID() const { return highlightedActivityID_; }
    // A present id unfolds the row at once (no animation) and marks that
    // entry; an absent one only removes the mark: a row never folds by itself.
    void setHighlightedActivityID(std::optional<std::string> activityID);

    bool isExpanded() const { return expanded_; }
    // What a click on the header does: fold or unfold, animated.
    void toggle();
    void setExpanded(bool expanded, bool animated);

    // Redraws what follows the clock: the header's time and a running Build's
    // summary, and the detail lines of the unfolded entries.
    void tick();

    const WorkerHeader& header() const { return header_; }
    // The unfolded entries, newest first; empty while folded.
    std::vector<ActivityRow*> activityRows() const;
    // The header's context menu as it would open now.
    std::unique_ptr<QMenu> makeMenu();
    // The header's rectangle (the click target) and the mute mark's, in row coordinates.
    QRect headerRect() const;
    QRect muteMarkRect() const;
    // The tooltip at a point of the row: "Notifications muted" over the mute
    // mark, nothing elsewhere.
    QString toolTipAt(const QPoint& point) const;
    // The chevron's turn now: 0 folded, 90 unfolded, in between while moving.
    double chevronAngle() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool event(QEvent* event) override;

private:
    struct Metrics;
    Metrics metrics() const;
    // Where the header's parts go at the row's width, for painting and for
    // hit-testing alike.
    struct HeaderGeometry {
        QRectF icon, chevron;
        QRectF time;  // empty without history
        QRectF name, summary;
        QString shownName, shownSummary;  // shortened to fit
        QRectF mark;                      // empty unless muted
        double besideColumn = 0;          // what icon, time, chevron and spacing take
    };
    HeaderGeometry headerGeometry() const;
    int headerHeight() const;
    int historyHeight() const;
    void syncHistory();
    void dropHistory();
    void layOutHistory();
    void refreshHeader();

    Worker worker_;
    EngineFace& engine_;
    PopoverRouter* router_;
    std::shared_ptr<OpenURL> openURL_;
    double scale_;
    std::function<Date()> clock_;
    WorkerHeader header_;
    std::optional<std::string> highlightedActivityID_;
    bool expanded_ = false;
    bool pressed_ = false;
    bool keyboardFocus_ = false;  // the ring shows for keyboard focus only
    // 0 folded … 1 unfolded; moves with the fold animation.
    double openness_ = 0;
    QVariantAnimation* animation_ = nullptr;
    QPointer<QWidget> history_;
    QVBoxLayout* historyLayout_ = nullptr;
};

}  // namespace tolvik
