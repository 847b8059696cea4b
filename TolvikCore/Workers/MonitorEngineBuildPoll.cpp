#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "TolvikCore/Async/Cancellation.h"
#include "TolvikCore/Engine/MonitorEngine.h"
#include "TolvikCore/Workers/WorkerHistory.h"

namespace tolvik {

namespace {

constexpr int buildsPageSize = 10;

// The list with the Worker `workerID` given a history of its own Deployments
// and the freshly polled Builds (the Builds it had are replaced, not merged:
// the poll read the newest page). Absent when the list has no such Worker.
std::optional<std::vector<Worker>> withPolledBuilds(std::vector<Worker> list, const std::string& workerID,
                                                    const std::vector<Build>& builds) {
    for (auto& candidate : list) {
        if (candidate.id() != workerID) continue;
        std::vector<Deployment> deployments;
        for (const auto& activity : candidate.history) {
            if (const Deployment* deployment = activity.deployment()) deployments.push_back(*deployment);
        }
        candidate.history = mergeHistory(deployments, builds);
        return list;
    }
    return std::nullopt;
}

}  // namespace

Task<void> MonitorEngine::pollBuildingWorker(Worker worker) {
    if (!worker.tag) co_return;

    std::string accountID = worker.accountID;
    std::string tag = *worker.tag;
    std::string workerID = worker.id();
    TokenBody<std::vector<Build>> body = [this, accountID, tag](std::string token) {
        return fetchBuilds(accountID, tag, buildsPageSize, std::move(token));
    };
    std::optional<std::vector<Build>> builds;
    try {
        builds = co_await authorizedAccountCall<std::vector<Build>>(accountID, body);
    } catch (const CancelledError&) {
        throw;
    } catch (...) {
        // Tried again at the Worker's next poll while a Build is in progress;
        // the authorized call has recorded what it needed to.
    }
    if (!builds) co_return;

    // The list as it is now, not as it was when the poll began: the answer
    // may have taken a while.
    std::vector<Worker> seen;
    {
        auto entry = workersByAccount().find(accountID);
        if (entry == workersByAccount().end()) co_return;
        seen = entry->second;
    }
    auto updated = withPolledBuilds(seen, workerID, *builds);
    if (!updated) co_return;

    co_await detectActivityChanges(*updated, accountID);

    // Another refresh may have stored a newer list while the notices were
    // posted. Its other Workers and its Deployments are kept; only the polled
    // Worker's Builds are this poll's news. An account gone meanwhile stays gone.
    auto entry = workersByAccount().find(accountID);
    if (entry == workersByAccount().end()) co_return;
    if (entry->second != seen) {
        updated = withPolledBuilds(entry->second, workerID, *builds);
        if (!updated) co_return;
    }
    mutate(workersByAccount_, EngineProperty::workersByAccount,
           [&](auto& byAccount) { byAccount[accountID] = std::move(*updated); });
}

}  // namespace tolvik
