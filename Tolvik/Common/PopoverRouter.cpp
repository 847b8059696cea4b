/*
 * Steers the popover from outside: it holds the selected tab and the highlight, tells views about
 * changes through signals, and calls actions that are installed from elsewhere. A notification
 * click enters through open, which either shows a Build Log or sets account, tab and highlight and
 * then presents the popover. The routed flag and the highlight last until endRoute clears them.
 */
#include "Tolvik/Common/PopoverRouter.h"

#include <string_view>
#include <variant>

#include "TolvikCore/Cloudflare/NotificationTarget.h"
#include "TolvikCore/Engine/EngineFace.h"

namespace tolvik {

namespace {
constexpr std::string_view buildPrefix = "build-";

// Must build ids in the same form as the engine's Worker ids, since findLatestActivityHighlight
// compares the two: account "a1" and Worker "shop" give "a1/shop".
std::string workerID(const std::string& accountID, const std::string& workerName) {
    return accountID + "/" + workerName;
}
}  // namespace

PopoverRouter::PopoverRouter(QObject* parent) : QObject(parent) {
    // Lets the tab type travel by name through Qt's meta-object system, as in queued signal
    // connections.
    qRegisterMetaType<tolvik::PopoverTab>();
}

void PopoverRouter::setTab(PopoverTab tab) {
    if (tab == tab_) return;
    tab_ = tab;
    emit tabChanged(tab);
}

void PopoverRouter::routeToTab(PopoverTab tab) {
    // Set before setTab, so slots of tabChanged already see hasRoutedTab() as true. It is also set
    // when the tab stays the same and no signal goes out.
    routedTab_ = true;
    setTab(tab);
}

void PopoverRouter::endRoute() {
    routedTab_ = false;
    // Emits highlightChanged even if there was no highlight.
    setHighlight(std::nullopt);
}

void PopoverRouter::setHighlight(std::optional<ActivityHighlight> highlight) {
    highlight_ = std::move(highlight);
    emit highlightChanged();
}

void PopoverRouter::setPresentPopover(PresentPopover action) {
    presentPopover_ = std::move(action);
}

void PopoverRouter::setPresentSettings(PresentSettings action) {
    presentSettings_ = std::move(action);
}

void PopoverRouter::setPresentBuildLog(PresentBuildLog action) {
    presentBuildLog_ = std::move(action);
}

void PopoverRouter::presentPopover() const {
    if (presentPopover_) presentPopover_();
}

void PopoverRouter::presentSettings(std::optional<SettingsTab> tab) const {
    if (presentSettings_) presentSettings_(tab);
}

void PopoverRouter::presentBuildLog(const std::string& buildID, const std::string& workerID) const {
    if (presentBuildLog_) presentBuildLog_(buildID, workerID);
}

void PopoverRouter::open(const NotificationTarget& target, EngineFace& engine) {
    if (const auto* activity = std::get_if<NotificationTarget::Activity>(&target.value)) {
        const std::string worker = workerID(activity->accountID, activity->workerName);
        // For "build-42" the build id is "42"; an id such as "deployment-7" skips the log lookup.
        if (std::string_view(activity->activityID).starts_with(buildPrefix)) {
            const std::string buildID = activity->activityID.substr(buildPrefix.size());
            // A failed Build is best explained by its log; anything else (or a
            // Build whose Worker history has not been loaded yet) is shown in
            // the Deployments tab.
            const auto found = engine.build(buildID, worker);
            if (found && found->build.status == Build::Status::failed) {
                presentBuildLog(buildID, worker);
                // Returns before the account, tab or highlight is touched, and the popover isn't
                // presented.
                return;
            }
        }
        engine.selectAccount(activity->accountID);
        // The tab goes first, so slots of highlightChanged find Deployments already selected.
        routeToTab(PopoverTab::deployments);
        setHighlight(ActivityHighlight{worker, activity->activityID});
    } else if (const auto* usage = std::get_if<NotificationTarget::Usage>(&target.value)) {
        engine.selectAccount(usage->accountID);
        routeToTab(PopoverTab::usage);
    }
    // Reached by every target but a failed Build, including those that match neither branch above.
    presentPopover();
}

std::optional<ActivityHighlight> PopoverRouter::findLatestActivityHighlight(const std::string& accountID,
                                                                            const std::string& workerName,
                                                                            const EngineFace& engine) {
    const std::string worker = workerID(accountID, workerName);
    const auto& byAccount = engine.workersByAccount();
    const auto entry = byAccount.find(accountID);
    if (entry == byAccount.end()) return std::nullopt;
    for (const auto& candidate : entry->second) {
        if (candidate.id() != worker) continue;
        const auto latest = candidate.latest();
        // The Worker is known but has no activity, so there is nothing to highlight.
        if (!latest) return std::nullopt;
        return ActivityHighlight{worker, latest->id()};
    }
    return std::nullopt;
}

}  // namespace tolvik
