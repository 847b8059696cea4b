#include <algorithm>

#include "TolvikCore/Engine/MonitorEngine.h"
#include "TolvikCore/Support/Log.h"

namespace tolvik {

namespace {

// True only when every user that reaches the account is known and must sign in
// again: one user who can still serve it (or one we know nothing about) is enough.
bool needsReauthorization(const MonitorEngine& engine, const Account& account) {
    std::vector<std::string> userIDs{account.ownerUserID};
    userIDs.insert(userIDs.end(), account.alsoAccessibleVia.begin(), account.alsoAccessibleVia.end());
    for (const auto& id : userIDs) {
        auto user = engine.user(id);
        if (!user || user->status == User::Status::active) return false;
    }
    return true;
}

}  // namespace

void MonitorEngine::startPublishingWidgetData() {
    isPublishingWidgetData = true;
    publishWidgetData();
}

// Writes whenever the snapshot changed at all (a new fetch time alone counts, so
// the widget can tell fresh from stale), but asks for a reload only when the
// change shows. The reload reference is the last reloaded snapshot, so small
// moves add up until they become visible.
void MonitorEngine::publishWidgetData() {
    if (!isPublishingWidgetData) return;
    WidgetData data = makeWidgetData();
    if (writtenWidgetData && *writtenWidgetData == data) return;
    bool reload = !reloadedWidgetData || !*reloadedWidgetData || data.differsVisibly(**reloadedWidgetData);
    widgets->write(data, reload);
    logDebug(LogCategory::widget, reload ? "Widget data written with a timeline reload."
                                         : "Widget data written without a reload.");
    writtenWidgetData = std::optional<WidgetData>(data);
    if (reload) reloadedWidgetData = std::optional<WidgetData>(std::move(data));
}

WidgetData MonitorEngine::makeWidgetData() const {
    WidgetData data;
    if (auto account = currentAccount()) {
        WidgetData::Account shown;
        shown.id = account->id;
        shown.name = account->name;
        shown.needsReauthorization = needsReauthorization(*this, *account);
        shown.usage = shownUsage(account->id);
        if (auto usage = usageByAccount().find(account->id); usage != usageByAccount().end())
            shown.usageFetchedAt = usage->second.fetchedAt;
        data.account = std::move(shown);
    }
    data.monitoredAccountCount = static_cast<std::int64_t>(accounts().size());
    data.serviceOrder = serviceOrder();
    return data;
}

void MonitorEngine::setServiceOrder(std::vector<UsageService> order) {
    // Duplicates stay: the order is the caller's, only completed.
    std::vector<UsageService> full = order;
    for (UsageService service : UsageService::allCases()) {
        if (std::find(order.begin(), order.end(), service) == order.end()) full.push_back(service);
    }
    if (full == serviceOrder()) return;
    assign(serviceOrder_, EngineProperty::serviceOrder, std::move(full));
    publishWidgetData();
}

}  // namespace tolvik
