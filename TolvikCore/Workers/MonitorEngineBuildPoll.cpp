#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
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

// The Builds a Worker shows that have ended.
std::vector<Build> endedBuilds(const Worker& worker) {
    std::vector<Build> ended;
    for (const auto& activity : worker.history) {
        if (const Build* build = activity.build(); build && !isInProgress(build->status))
            ended.push_back(*build);
    }
    return ended;
}

// The list with the Worker `workerID` given a history of its own Deployments
// (those its running Build held too, to be judged again) and the freshly
// polled Builds (the Builds it had are replaced, not merged: the poll read the
// newest page; what the page left out as unreadable is filled in from the
// Worker as it was). Without polled Builds (the list is refused for good) the
// Worker keeps only its ended Builds. Absent when the list has no such Worker.
std::shared_ptr<std::vector<Worker>> withPolledBuilds(const std::vector<Worker>& list,
                                                      const std::string& workerID,
                                                      const ReadList<Build>* builds, Date readAt) {
    auto found = std::find_if(list.begin(), list.end(),
                              [&](const Worker& candidate) { return candidate.id() == workerID; });
    if (found == list.end()) return nullptr;
    auto updated = std::make_shared<std::vector<Worker>>(list);
    Worker& polled = (*updated)[static_cast<std::size_t>(found - list.begin())];
    const Worker before = polled;
    ReadList<Deployment> deployments{std::move(polled.heldDeployments), {}};
    for (const auto& activity : polled.history) {
        if (const Deployment* deployment = activity.deployment()) deployments.records.push_back(*deployment);
    }
    auto merged = mergeReadHistory(
        std::move(deployments), builds ? *builds : ReadList<Build>{endedBuilds(polled), {}}, &before, readAt);
    polled.history = std::move(merged.history);
    polled.heldDeployments = std::move(merged.held);
    return updated;
}

// Whether `stored` is still the list the poll started from: `polled` but for
// the polled Worker, which it holds as it was before the poll.
bool isUnchangedSince(const std::vector<Worker>& stored, const std::vector<Worker>& polled,
                      const std::string& workerID, const Worker& before) {
    if (stored.size() != polled.size()) return false;
    for (std::size_t i = 0; i < stored.size(); ++i) {
        const bool isPolledWorker = polled[i].id() == workerID;
        if (stored[i] != (isPolledWorker ? before : polled[i])) return false;
    }
    return true;
}

}  // namespace

Task<void> MonitorEngine::pollBuildingWorker(Worker worker) {
    if (!worker.tag) co_return;

    std::string accountID = worker.accountID;
    std::string tag = *worker.tag;
    std::string workerID = worker.id();
    const std::uint64_t read = ++workerReadCount;
    TokenBody<std::optional<ReadList<Build>>> body = [this, accountID, tag](std::string token) {
        return readBuilds(accountID, tag, buildsPageSize, std::move(token));
    };
    std::optional<std::optional<ReadList<Build>>> answer;
    try {
        answer = co_await authorizedAccountCall<std::optional<ReadList<Build>>>(accountID, body);
    } catch (const CancelledError&) {
        throw;
    } catch (...) {
        // Tried again at the Worker's next poll while a Build is in progress;
        // the authorized call has recorded what it needed to.
    }
    if (!answer) co_return;
    // A refused Builds list says nothing about the Builds: the Worker keeps
    // what it shows and is polled again, until the refusals have lasted so
    // long that its Build is no longer taken as running.
    const ReadList<Build>* builds = nullptr;
    if (*answer) {
        builds = &**answer;
        buildsRefused.erase(workerID);
    } else if (!noteBuildsRefused(workerID)) {
        co_return;
    }
    // A refresh sent after this poll has shown newer Builds already.
    if (judgedWorkerRead[workerID] > read) co_return;
    const Date readAt = clock->now();

    // The list as it is now, not as it was when the poll began: the answer
    // may have taken a while.
    std::shared_ptr<std::vector<Worker>> updated;
    std::optional<Worker> polledBefore;
    {
        auto entry = workersByAccount().find(accountID);
        if (entry == workersByAccount().end()) co_return;
        updated = withPolledBuilds(entry->second, workerID, builds, readAt);
        if (!updated) co_return;
        for (const auto& candidate : entry->second) {
            if (candidate.id() == workerID) {
                polledBefore = candidate;
                break;
            }
        }
    }

    // Only the polled Worker was read; the others are no news of this poll.
    judgedWorkerRead[workerID] = read;
    PassScope scope;
    // Builds no longer shown keep their word: ended, or still running, for
    // all anyone can tell; a start announced stays marked for its end.
    scope.buildsUnread = !builds;
    scope.recordsLeftOut = builds && builds->gaps.any();
    for (const auto& other : *updated) {
        if (other.id() != workerID) scope.unjudgedWorkers.insert(other.id());
    }
    co_await detectActivityChanges(updated, accountID, {}, std::move(scope));
    // A later read judged the Worker while the notices were posted; it stores
    // what it showed.
    if (judgedWorkerRead[workerID] > read) co_return;

    // Another refresh may have stored a newer list while the notices were
    // posted. Its other Workers and its Deployments are kept; only the polled
    // Worker's Builds are this poll's news. An account gone meanwhile stays gone.
    auto entry = workersByAccount().find(accountID);
    if (entry == workersByAccount().end()) co_return;
    if (!isUnchangedSince(entry->second, *updated, workerID, *polledBefore)) {
        updated = withPolledBuilds(entry->second, workerID, builds, readAt);
        if (!updated) co_return;
    }
    storedWorkerRead[workerID] = read;
    matchedBaseline.erase(accountID);
    mutate(workersByAccount_, EngineProperty::workersByAccount,
           [&](auto& byAccount) { byAccount[accountID] = std::move(*updated); });
}

}  // namespace tolvik
