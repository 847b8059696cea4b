// Start-up from storage and the refresh entry points of the panel.

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "TolvikCore/Engine/MonitorEngine.h"
#include "TolvikCore/Engine/MonitorEngineStart.h"

namespace tolvik {

namespace {

constexpr double accountsPollSeconds = 600;
constexpr double currentUsagePollSeconds = 300;
constexpr double otherUsagePollSeconds = 900;
constexpr double popoverGuardSeconds = 30;

// A storage level stays meaningful after its period; a count does not.
const std::string storageMetric = "storage";

}  // namespace

AccountUsage dropEndedUsage(AccountUsage usage, Date now) {
    std::erase_if(usage.items, [&](const UsageItem& item) {
        return item.metric != storageMetric && item.period.end <= now;
    });
    usage.removeDuplicateItems();
    return usage;
}

Task<void> MonitorEngine::start() {
    // Nothing here suspends until the accounts refresh, so a tick or a user
    // action never sees a half-loaded engine.
    auto loaded = stateStore->load();
    persisted = loaded ? std::move(*loaded) : PersistedState{};
    matchedBaseline.clear();
    assign(currentAccountID_, EngineProperty::currentAccountID, persisted.currentAccountID);
    assign(unseenFailures_, EngineProperty::unseenFailures, persisted.unseenFailures);
    assign(attention_, EngineProperty::attention, persisted.attention);

    const Date loadedAt = clock->now();
    std::map<std::string, AccountUsage> usage;
    for (const auto& [accountID, accountUsage] : persisted.usage)
        usage.emplace(accountID, dropEndedUsage(accountUsage, loadedAt));
    assign(usageByAccount_, EngineProperty::usageByAccount, std::move(usage));

    applyPersistedSettings();
    loadIntegrationTokens();

    // Cached usage that is whole keeps its rhythm across the restart; anything
    // else is polled at the first tick. Completeness depends on the hidden
    // services, so this comes after the settings.
    for (const auto& [accountID, accountUsage] : usageByAccount()) {
        if (!accountUsage.fetchedAt || !usageIsComplete(accountID)) continue;
        const bool isCurrent = currentAccountID() == accountID;
        nextUsagePoll[accountID] =
            *accountUsage.fetchedAt + (isCurrent ? currentUsagePollSeconds : otherUsagePollSeconds);
    }

    auto users = loadStoredUsers().value_or(std::vector<StoredUser>{});
    std::stable_sort(users.begin(), users.end(),
                     [](const StoredUser& a, const StoredUser& b) { return a.addedAt < b.addedAt; });
    storedUsers = std::move(users);
    rebuildUsers();

    co_await refreshAccounts();
    nextAccountsPoll = clock->now() + accountsPollSeconds;
}

Task<void> MonitorEngine::performRefresh(double maxUsageAge) {
    co_await refreshAccounts();
    // Read after the accounts refresh, which may have picked another account;
    // the rest sticks to this one even if the user switches meanwhile.
    const std::optional<std::string> current = currentAccountID();
    if (!current) co_return;
    const std::string accountID = *current;

    co_await refreshWorkers(accountID, false);

    auto usage = usageByAccount().find(accountID);
    if (usage != usageByAccount().end() && usage->second.fetchedAt) {
        const double age = clock->now() - *usage->second.fetchedAt;
        if (age < maxUsageAge && usageIsComplete(accountID)) co_return;
    }
    co_await refreshUsage(accountID, false);
}

Task<void> MonitorEngine::refreshForPopover() {
    const std::string key = currentAccountID().value_or("");
    const Date now = clock->now();
    // A stamp in the future (the clock was set back) counts as recent too.
    auto last = popoverRefreshedAt.find(key);
    if (last != popoverRefreshedAt.end() && now - last->second < popoverGuardSeconds) co_return;
    // Stamped before the first await, so opening the popover again while this
    // refresh runs does not start a second one.
    popoverRefreshedAt[key] = now;
    co_await performRefresh(currentUsagePollSeconds);
}

Task<void> MonitorEngine::refreshFromButton() {
    co_await performRefresh(60);
}

Task<void> MonitorEngine::refresh() {
    co_await performRefresh(0);
}

}  // namespace tolvik
