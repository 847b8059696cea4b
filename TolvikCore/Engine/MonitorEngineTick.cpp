// The poll scheduler: in-memory deadlines, cost estimates against the request
// budget, and the online switch.

#include <cstddef>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "TolvikCore/Engine/MonitorEngine.h"
#include "TolvikCore/Engine/MonitorEngineBudget.h"
#include "TolvikCore/Workers/MonitorEngineWorkers.h"

namespace tolvik {

namespace {

constexpr double accountsPollSeconds = 600;
constexpr double buildPollSeconds = 10;
constexpr double workersPollSeconds = 15;
constexpr double fullWorkersPollSeconds = 300;
constexpr double currentUsagePollSeconds = 300;
constexpr double otherUsagePollSeconds = 900;

// A key without a deadline is due at once.
Date deadline(const std::map<std::string, Date>& deadlines, const std::string& key) {
    auto entry = deadlines.find(key);
    return entry == deadlines.end() ? Date::distantPast() : entry->second;
}

}  // namespace

// Clears the flag however the tick ends: finished, failed, cancelled, or its
// frame destroyed while suspended. A flag left set would stop all polling.
// The polls only mark the persisted state changed while the flag is set; the
// one save of the tick follows here, on every way out.
struct MonitorEngine::TickingFlag {
    explicit TickingFlag(MonitorEngine* engine) : engine(engine) { engine->isTicking = true; }
    TickingFlag(const TickingFlag&) = delete;
    TickingFlag& operator=(const TickingFlag&) = delete;
    ~TickingFlag() {
        engine->isTicking = false;
        engine->forgetUnaskedClaims();
        engine->savePersistedIfChanged();
    }
    MonitorEngine* engine;
};

void MonitorEngine::setOnline(bool isOnline) {
    if (isOnline == online) return;
    online = isOnline;
    if (!isOnline) return;
    // What changed while offline is fetched at the next tick, and the first
    // Workers pass of each account after it announces only the ends of Builds
    // whose start was announced.
    ++onlineEpoch;
    nextPoll.clear();
    nextFullPoll.clear();
    nextUsagePoll.clear();
}

Task<void> MonitorEngine::tick() {
    if (!online || isTicking) co_return;
    TickingFlag ticking(this);
    // One time for the whole tick: every deadline it sets counts from its
    // start, however long the polls take.
    const Date now = clock->now();

    // Accounts: one stored user without budget holds the refresh back for all,
    // since it asks every user.
    if (now >= nextAccountsPoll) {
        bool everyoneHasBudget = true;
        for (const auto& user : storedUsers) {
            if (!admitPoll(accountsPollKey(), 1, user.id)) {
                everyoneHasBudget = false;
                break;
            }
        }
        if (everyoneHasBudget) {
            nextAccountsPoll = now + accountsPollSeconds;
            co_await refreshAccounts();
        }
    }

    // Workers with a Build in progress, as they stood when this step began.
    std::vector<Worker> building;
    for (const auto& entry : workersByAccount()) {
        for (const auto& worker : entry.second) {
            if (worker.hasBuildInProgress()) building.push_back(worker);
        }
    }
    std::set<std::string> buildingIDs;
    for (std::size_t i = 0; i < building.size(); ++i) {
        const std::string workerID = building[i].id();
        buildingIDs.insert(workerID);
        if (now < deadline(nextBuildPoll, workerID)) continue;
        if (!admitPoll(buildPollKey(workerID), 1, requestUser(building[i].accountID))) continue;
        nextBuildPoll[workerID] = now + buildPollSeconds;
        co_await pollBuildingWorker(building[i]);
    }

    // Each account's Workers. Deadlines move before the poll is awaited, so a
    // failed poll waits its interval instead of running again at once.
    std::vector<std::string> accountIDs;
    for (const auto& account : accounts()) accountIDs.push_back(account.id);
    for (std::size_t i = 0; i < accountIDs.size(); ++i) {
        const std::string accountID = accountIDs[i];
        if (now < deadline(nextPoll, accountID)) continue;
        auto known = workersByAccount().find(accountID);
        const bool firstRefresh = known == workersByAccount().end();
        const bool full = firstRefresh || (latestBuildsUnavailable.contains(accountID) &&
                                           now >= deadline(nextFullPoll, accountID));
        const int cost = workersRefreshCost(firstRefresh ? nullptr : &known->second, full);
        if (!admitPoll(workersPollKey(accountID), cost, requestUser(accountID))) continue;
        nextPoll[accountID] = now + workersPollSeconds;
        if (full) nextFullPoll[accountID] = now + fullWorkersPollSeconds;
        co_await refreshWorkers(accountID, full);
    }

    // Each account's usage, from the account list as it is now.
    accountIDs.clear();
    for (const auto& account : accounts()) accountIDs.push_back(account.id);
    for (std::size_t i = 0; i < accountIDs.size(); ++i) {
        const std::string accountID = accountIDs[i];
        if (now < deadline(nextUsagePoll, accountID)) continue;
        // While analytics is paused, wait for the pause's end without asking.
        if (auto pausedUntil = usagePausedUntil(accountID)) {
            nextUsagePoll[accountID] = *pausedUntil;
            continue;
        }
        if (!admitPoll(usagePollKey(accountID), usageRefreshCost(accountID), requestUser(accountID)))
            continue;
        const bool isCurrent = currentAccountID() == accountID;
        nextUsagePoll[accountID] = now + (isCurrent ? currentUsagePollSeconds : otherUsagePollSeconds);
        co_await refreshUsage(accountID, false);
        if (auto pausedUntil = usagePausedUntil(accountID)) nextUsagePoll[accountID] = *pausedUntil;
    }

    // A Worker whose Build ended is no longer polled; a new Build starts afresh.
    std::erase_if(nextBuildPoll, [&](const auto& entry) { return !buildingIDs.contains(entry.first); });
}

}  // namespace tolvik
