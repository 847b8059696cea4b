#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "TolvikCore/Engine/MonitorEngine.h"
#include "TolvikCore/Workers/ActivityNotice.h"
#include "TolvikCore/Workers/ActivityStatusMap.h"

namespace tolvik {

namespace {

bool isFinished(const Activity& activity) {
    const Build* build = activity.build();
    return build && !isInProgress(build->status);
}

// A start mark stays while some account's last pass still saw its Build. A
// pass only knows its own account's Builds, so it must not judge the marks of
// Builds that other accounts' baselines hold: a user with several accounts
// would lose the end notice of a Build announced in one of them.
std::set<std::string> keptStartMarks(const PersistedState& state, const ActivityStatusMap& current,
                                     const std::string& accountID) {
    std::set<std::string> kept;
    for (const auto& mark : state.notifiedBuildStarts) {
        bool keep = current.count(mark) > 0 || !mark.starts_with("build-");
        for (auto entry = state.baseline.begin(); !keep && entry != state.baseline.end(); ++entry) {
            keep = entry->first != accountID && entry->second.count(mark) > 0;
        }
        if (keep) kept.insert(mark);
    }
    return kept;
}

}  // namespace

bool MonitorEngine::isSilentPass(const std::string& accountID) const {
    auto epoch = polledEpoch.find(accountID);
    return !persisted.baseline.contains(accountID) || epoch == polledEpoch.end() ||
           epoch->second != onlineEpoch || !online;
}

Task<void> MonitorEngine::detectActivityChanges(std::shared_ptr<const std::vector<Worker>> workers,
                                                std::string accountID, std::set<std::string> catchUpSilently,
                                                PassScope scope) {
    auto isJudged = [&](const Worker& worker) {
        return scope.unjudgedWorkers.empty() || !scope.unjudgedWorkers.contains(worker.id());
    };
    ActivityStatusMap current;
    if (scope.unjudgedWorkers.empty()) {
        current = activityStatusMap(*workers);
    } else {
        for (const auto& worker : *workers) {
            if (!isJudged(worker)) continue;
            for (const auto& activity : worker.history)
                current.insert_or_assign(activity.id(), statusWord(activity));
        }
    }
    const bool silent = isSilentPass(accountID);
    // The oldest entry of each Worker's history as the last pass left it in
    // memory. An activity older than that which the last pass did not know
    // entered the window from below (a record that the answer left out, or
    // that the last one did, made room for it): it is no news.
    std::map<std::string, Date> shownBottom;
    if (auto shown = workersByAccount().find(accountID); shown != workersByAccount().end()) {
        for (const auto& worker : shown->second) {
            if (!worker.history.empty()) shownBottom.emplace(worker.name, worker.history.back().date());
        }
    }
    auto enteredFromBelow = [&](const Worker& worker, const Activity& activity) {
        auto bottom = shownBottom.find(worker.name);
        return bottom != shownBottom.end() && activity.date() < bottom->second;
    };

    // Replaced before the first notice is awaited, so a pass of the same
    // account that runs meanwhile compares against this one. The last pass's
    // words are moved out, not copied.
    polledEpoch[accountID] = onlineEpoch;
    ActivityStatusMap replaced;
    matchedBaseline.erase(accountID);
    auto [entry, added] = persisted.baseline.try_emplace(accountID);
    // What this pass could not see keeps the word it had: a stale answer, an
    // unread Builds list or a record left out is no news, and a Build already known (ended or
    // running) must not come back later as new. Judged activities keep their
    // own words; the look-ups below only ask for those.
    if (!added && (!scope.unjudgedWorkers.empty() || scope.buildsUnread || scope.recordsLeftOut)) {
        for (const auto& [id, word] : entry->second) current.emplace(id, word);
    }
    const bool changed = added || entry->second != current;
    if (changed) {
        replaced = std::exchange(entry->second, current);
        persistedChanged();
    }
    const ActivityStatusMap* previous = changed ? &replaced : &current;

    // With the same words as last time only a silent reading can have news.
    if (changed || silent || !catchUpSilently.empty()) {
        // Oldest activity first within a Worker, so a Build's start is told
        // before its end and notices read in the order things happened.
        for (std::size_t w = 0; w < workers->size(); ++w) {
            const Worker& worker = (*workers)[w];
            if (!isJudged(worker)) continue;
            const bool silentForWorker = silent || catchUpSilently.contains(worker.name);
            for (std::size_t i = worker.history.size(); i-- > 0;) {
                const Activity& activity = worker.history[i];
                std::string id = activity.id();
                std::optional<std::string> previousStatus;
                if (silentForWorker) {
                    // What happened while nobody watched is not news, except the
                    // end of a Build whose start the user was told about.
                    if (!isFinished(activity) || persisted.notifiedBuildStarts.count(id) == 0) continue;
                    previousStatus = "building";
                } else {
                    if (auto old = previous->find(id); old != previous->end()) previousStatus = old->second;
                    if (previousStatus == current.at(id)) continue;
                    if (!previousStatus && enteredFromBelow(worker, activity)) continue;
                }
                co_await notifyActivity(activity, worker, std::move(previousStatus));
            }
        }
    }

    auto kept = keptStartMarks(persisted, current, accountID);
    if (kept != persisted.notifiedBuildStarts) {
        persisted.notifiedBuildStarts = std::move(kept);
        persistedChanged();
    }
}

Task<void> MonitorEngine::notifyActivity(Activity activity, Worker worker,
                                         std::optional<std::string> previousStatus) {
    auto notice = activityNotice(activity, previousStatus);
    if (isWorkerOrItsAccountMuted(worker)) {
        // The end is silenced for good: a start mark left behind would have it
        // announced after a relaunch or a return online.
        if ((notice == ActivityNotice::end || notice == ActivityNotice::startWithdrawn) &&
            persisted.notifiedBuildStarts.erase(activity.id()) > 0) {
            persistedChanged();
            // The start was told before the Worker was muted; no end will
            // replace its notice, which would stay telling of a running Build.
            co_await notifications->withdraw(activity.id());
        }
        co_return;
    }

    std::string accountName = worker.accountID;
    for (const auto& account : accounts()) {
        if (account.id == worker.accountID) {
            accountName = account.name;
            break;
        }
    }

    if (!notice) co_return;

    std::string id = activity.id();
    if (*notice == ActivityNotice::startWithdrawn) {
        // Skipped by the watch paths: nothing ran, nothing needs a look. The
        // start told would otherwise stay, saying the Build still runs.
        if (persisted.notifiedBuildStarts.erase(id) > 0) persistedChanged();
        co_await notifications->withdraw(std::move(id));
        co_return;
    }
    if (*notice == ActivityNotice::start) {
        if (persisted.notifiedBuildStarts.insert(id).second) persistedChanged();
    } else {
        assign(attention_, EngineProperty::attention, AttentionArea::deployments);
        if (persisted.attention != AttentionArea::deployments) {
            persisted.attention = AttentionArea::deployments;
            persistedChanged();
        }
        if (*notice == ActivityNotice::end) {
            if (persisted.notifiedBuildStarts.erase(id) > 0) persistedChanged();
            // A failure seen only after the fact (offline) is not flagged as news.
            const Build* build = activity.build();
            if (build && build->status == Build::Status::failed && online &&
                persisted.unseenFailures.insert(id).second) {
                assign(unseenFailures_, EngineProperty::unseenFailures, persisted.unseenFailures);
                persistedChanged();
            }
        }
    }

    EngineNotification notification =
        makeActivityNotification(*notice, activity, worker, accountName, clock->now());
    // The bookkeeping above stands while notifications are off, so switching
    // them back on does not replay old news.
    if (notificationsEnabled()) co_await notifications->post(std::move(notification));
}

}  // namespace tolvik
