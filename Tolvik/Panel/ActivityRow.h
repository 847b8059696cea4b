#pragma once

#include <QWidget>
#include <memory>
#include <string_view>
#include <vector>

#include "Tolvik/Common/OpenURL.h"
#include "TolvikCore/Support/Date.h"
#include "TolvikCore/Workers/Activity.h"
#include "TolvikCore/Workers/Worker.h"

class QLabel;
class QToolButton;
class QMenu;

namespace tolvik {

class ActivityIcon;
class ElidedLabel;
class PopoverRouter;

// One thing that can be done with a history entry.
struct ActivityAction {
    enum class Kind { viewBuildLog, openInCloudflare, copyCommitHash };
    Kind kind;
    QString title;
    std::string_view symbol;
    bool operator==(const ActivityAction&) const = default;
};

// The actions of an entry in menu order: "View Build Log" for a Build of any
// status, "Open in Cloudflare" always, "Copy Commit Hash" for a Build with a
// commit hash.
std::vector<ActivityAction> activityActions(const Activity& activity);

// One entry of a Worker's unfolded history: status icon, title, a detail line
// that follows the clock (`tick`), and the activity's time, which gives way
// to the Build Log and dashboard buttons while the pointer is over the entry.
// A secondary click (or the menu key) offers the actions; assistive
// technologies get them as the entry's actions.
class ActivityRow final : public QWidget {
    Q_OBJECT
public:
    // `router` may be null (nothing opens a Build Log then); `openURL` is
    // shared with the list so that it can be replaced for all entries at once.
    ActivityRow(const Worker& worker, const Activity& activity, PopoverRouter* router,
                std::shared_ptr<OpenURL> openURL, double scale, Date now, QWidget* parent = nullptr);

    const Activity& activity() const { return activity_; }
    std::string activityID() const { return activity_.id(); }
    // Updates the entry in place.
    void setActivity(const Worker& worker, const Activity& activity, Date now);
    // Redraws the detail line (a running Build's time counts up).
    void tick(Date now);

    bool isHovering() const { return hovering_; }
    void setHovering(bool hovering);
    bool isHighlighted() const { return highlighted_; }
    void setHighlighted(bool highlighted);

    std::vector<ActivityAction> actions() const { return activityActions(activity_); }
    void trigger(ActivityAction::Kind kind);
    // The context menu as it would open now.
    std::unique_ptr<QMenu> makeMenu();

    QString titleText() const;
    QString detailText() const;
    QString timeText() const;
    // The buttons shown while hovering (the Build Log one only for a Build).
    QToolButton* buildLogButton() const { return buildLogButton_; }
    QToolButton* dashboardButton() const { return dashboardButton_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void showTexts(Date now);
    void showDetail(const QString& detail);

    std::string workerID_;
    Url dashboardURL_;  // of the activity
    Activity activity_;
    PopoverRouter* router_;
    std::shared_ptr<OpenURL> openURL_;
    double scale_;
    bool hovering_ = false;
    bool highlighted_ = false;
    bool keyboardFocus_ = false;
    ActivityIcon* icon_ = nullptr;
    ElidedLabel* title_ = nullptr;
    ElidedLabel* detail_ = nullptr;
    QLabel* time_ = nullptr;
    QWidget* buttons_ = nullptr;
    QToolButton* buildLogButton_ = nullptr;
    QWidget* buildLogPlaceholder_ = nullptr;
    QToolButton* dashboardButton_ = nullptr;
};

}  // namespace tolvik
