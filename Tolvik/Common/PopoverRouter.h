#pragma once

#include <QObject>
#include <functional>
#include <optional>
#include <string>

#include "Tolvik/Common/PopoverTab.h"
#include "Tolvik/Common/SettingsTab.h"

namespace tolvik {

class EngineFace;
struct NotificationTarget;

// The activity the Deployments tab scrolls to and marks: a Worker id (account
// id, "/", Worker name) and an activity id ("build-…", "deployment-…").
struct ActivityHighlight {
    std::string workerID;
    std::string activityID;
    bool operator==(const ActivityHighlight&) const = default;
};

// The one object through which the application steers the popover without
// holding it: the selected tab, the highlighted activity, and three actions
// that the application installs once it has launched (show the popover, open
// the settings, open a Build Log window). Until then the actions do nothing, so
// a route that arrives early changes the tab and highlight but shows nothing.
//
// Main thread only. Lives for the whole process; popover views come and go
// around it and follow its signals.
class PopoverRouter final : public QObject {
    Q_OBJECT
public:
    using PresentPopover = std::function<void()>;
    using PresentSettings = std::function<void(std::optional<SettingsTab>)>;
    using PresentBuildLog = std::function<void(const std::string& buildID, const std::string& workerID)>;

    explicit PopoverRouter(QObject* parent = nullptr);

    PopoverTab tab() const { return tab_; }
    // Tells `tabChanged` only when the tab differs.
    void setTab(PopoverTab tab);

    // A tab the user asked for, through a link or a notification click: it
    // holds over the status flags when the popover opens, until the popover
    // next closes.
    void routeToTab(PopoverTab tab);
    bool hasRoutedTab() const { return routedTab_; }
    // The popover closed: the highlight and the routed tab end.
    void endRoute();

    const std::optional<ActivityHighlight>& highlight() const { return highlight_; }
    // Always tells `highlightChanged`, also for an equal value: a second click on
    // the same notification must scroll to the activity again.
    void setHighlight(std::optional<ActivityHighlight> highlight);

    // An empty function installs an action that does nothing.
    void setPresentPopover(PresentPopover action);
    void setPresentSettings(PresentSettings action);
    void setPresentBuildLog(PresentBuildLog action);

    void presentPopover() const;
    // No pane: the window opens as it was.
    void presentSettings(std::optional<SettingsTab> tab = std::nullopt) const;
    void presentBuildLog(const std::string& buildID, const std::string& workerID) const;

    // Routes the target of a clicked notification: a failed Build opens its
    // Build Log and nothing else; any other activity selects its account and
    // shows it highlighted on the Deployments tab; a usage target selects the
    // account on the Usage tab; a user target only shows the popover.
    void open(const NotificationTarget& target, EngineFace& engine);

    // The newest activity of one Worker as a highlight; none when the engine
    // knows no such Worker or it has no history.
    static std::optional<ActivityHighlight> findLatestActivityHighlight(const std::string& accountID,
                                                                        const std::string& workerName,
                                                                        const EngineFace& engine);

signals:
    void tabChanged(tolvik::PopoverTab tab);
    void highlightChanged();

private:
    PopoverTab tab_ = PopoverTab::usage;
    bool routedTab_ = false;
    std::optional<ActivityHighlight> highlight_;
    PresentPopover presentPopover_;
    PresentSettings presentSettings_;
    PresentBuildLog presentBuildLog_;
};

}  // namespace tolvik
