#include <algorithm>
#include <cstddef>
#include <exception>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "TolvikCore/Async/Cancellation.h"
#include "TolvikCore/Async/TaskGroup.h"
#include "TolvikCore/Engine/MonitorEngine.h"
#include "TolvikCore/Support/Text.h"
#include "TolvikCore/Workers/BuildRecord.h"
#include "TolvikCore/Workers/DeploymentsResult.h"
#include "TolvikCore/Workers/LatestBuildsResult.h"
#include "TolvikCore/Workers/NaturalOrder.h"
#include "TolvikCore/Workers/ScriptRecord.h"
#include "TolvikCore/Workers/WorkerHistory.h"

namespace tolvik {

namespace {

// Cloudflare's limit of script ids in one latest-builds request.
constexpr std::size_t latestBuildsBatchSize = 20;
constexpr int historyPageSize = 10;

// The child of a Worker that is kept: it costs no request.
Task<Worker> keep(Worker worker) {
    co_return worker;
}

bool comesFirst(const Worker& a, const Worker& b) {
    auto aDate = a.lastActivityAt();
    auto bDate = b.lastActivityAt();
    if (aDate && bDate) {
        if (*aDate != *bDate) return *aDate > *bDate;
        return naturalCompare(a.name, b.name) < 0;
    }
    if (aDate != bDate) return aDate.has_value();
    return naturalCompare(a.name, b.name) < 0;
}

bool isListed(const std::vector<Account>& accounts, const std::string& accountID) {
    return std::any_of(accounts.begin(), accounts.end(),
                       [&](const Account& account) { return account.id == accountID; });
}

bool isNoBuildsAnswer(const CloudflareError& error) {
    return error.is(CloudflareError::Kind::api) && (error.status() == 403 || error.status() == 404);
}

}  // namespace

Task<void> MonitorEngine::refreshWorkers(std::string accountID, bool full) {
    std::optional<std::vector<Worker>> previous;
    if (!full) {
        auto entry = workersByAccount().find(accountID);
        if (entry != workersByAccount().end()) previous = entry->second;
    }

    TokenBody<std::vector<Worker>> body = [this, accountID, previous](std::string token) {
        return fetchWorkers(accountID, std::move(token), previous);
    };
    std::optional<std::vector<Worker>> fetched;
    try {
        fetched = co_await authorizedAccountCall<std::vector<Worker>>(accountID, body);
    } catch (const CancelledError&) {
        throw;
    } catch (...) {
        // The authorized call has done its own bookkeeping (backoff,
        // re-authorization); a failed refresh keeps the previous list.
    }
    // The account may have left the list (its user removed, or no longer
    // reaching it) while the refresh ran: its Workers are not brought back.
    if (!fetched || !isListed(accounts(), accountID)) co_return;

    // Change detection sees the new list while the old one is still stored.
    co_await detectActivityChanges(*fetched, accountID);
    if (!isListed(accounts(), accountID)) co_return;
    mutate(workersByAccount_, EngineProperty::workersByAccount,
           [&](auto& byAccount) { byAccount[accountID] = std::move(*fetched); });
}

Task<std::vector<Worker>> MonitorEngine::fetchWorkers(std::string accountID, std::string token,
                                                      std::optional<std::vector<Worker>> previous) {
    CloudflareAPI::PathSegments scriptsPath{"accounts", accountID, "workers", "scripts"};
    CloudflareAPI::Query noQuery;
    auto scriptsAnswer = co_await api.get<std::vector<ScriptRecord>>(scriptsPath, noQuery, token);
    std::vector<ScriptRecord> scripts = std::move(scriptsAnswer.result).value_or(std::vector<ScriptRecord>{});

    std::map<std::string, Worker> previousByName;
    if (previous) {
        for (const auto& worker : *previous) previousByName.emplace(worker.name, worker);
    }

    std::optional<std::map<std::string, Build>> latestBuilds;
    if (previous) {
        std::vector<std::string> tags;
        for (const auto& script : scripts) {
            if (script.tag) tags.push_back(*script.tag);
        }
        try {
            latestBuilds = co_await fetchLatestBuilds(accountID, tags, token);
        } catch (const CancelledError&) {
            throw;
        } catch (...) {
            // Without latest Builds the refresh still runs: unchanged scripts
            // keep their Workers, and the scheduler's full refreshes catch up.
        }
        if (latestBuilds) {
            latestBuildsUnavailable.erase(accountID);
        } else {
            latestBuildsUnavailable.insert(accountID);
        }
    }

    TaskGroup<Worker> group(executor);
    for (const auto& script : scripts) {
        auto known = previousByName.find(script.id);
        if (known != previousByName.end() && known->second.modifiedOn == script.modifiedOn &&
            canReuse(known->second, script.tag, latestBuilds)) {
            group.add(keep(known->second));
        } else {
            group.add(fetchWorker(accountID, token, script));
        }
    }

    // next() cancels and awaits the other children before it rethrows a
    // child's failure, so nothing of a failed refresh is still in flight.
    std::vector<Worker> result;
    result.reserve(scripts.size());
    while (auto worker = co_await group.next()) result.push_back(std::move(*worker));
    co_return result;
}

Task<std::map<std::string, Build>> MonitorEngine::fetchLatestBuilds(std::string accountID,
                                                                    std::vector<std::string> tags,
                                                                    std::string token) {
    std::map<std::string, Build> latest;
    for (std::size_t start = 0; start < tags.size(); start += latestBuildsBatchSize) {
        std::size_t end = std::min(start + latestBuildsBatchSize, tags.size());
        std::vector<std::string> batch(tags.begin() + static_cast<std::ptrdiff_t>(start),
                                       tags.begin() + static_cast<std::ptrdiff_t>(end));
        CloudflareAPI::PathSegments path{"accounts", accountID, "builds", "builds", "latest"};
        CloudflareAPI::Query query{{"external_script_ids", join(batch, ",")}};
        auto answer = co_await api.get<LatestBuildsResult>(path, query, token);
        if (!answer.result) continue;
        for (const auto& [tag, record] : answer.result->builds) {
            // The trigger names the script the Build really belongs to.
            std::string key = tag;
            if (record.trigger && record.trigger->externalScriptId) key = *record.trigger->externalScriptId;
            latest.insert_or_assign(std::move(key), Build::fromRecord(record));
        }
    }
    co_return latest;
}

Task<Worker> MonitorEngine::fetchWorker(std::string accountID, std::string token, ScriptRecord script) {
    CloudflareAPI::PathSegments path{"accounts", accountID, "workers", "scripts", script.id, "deployments"};
    CloudflareAPI::Query query{{"per_page", std::to_string(historyPageSize)}};
    auto answer = co_await api.get<DeploymentsResult>(path, query, token);
    std::vector<Deployment> deployments;
    if (answer.result) {
        for (const auto& record : answer.result->deployments)
            deployments.push_back(Deployment::fromRecord(record));
    }

    std::vector<Build> builds;
    if (script.tag) {
        // A sibling's failure has doomed the refresh: spare the request budget.
        co_await checkCancellation();
        builds = co_await fetchBuilds(accountID, *script.tag, historyPageSize, token);
    }

    Worker worker;
    worker.name = script.id;
    worker.accountID = accountID;
    worker.tag = script.tag;
    worker.modifiedOn = script.modifiedOn;
    worker.history = mergeHistory(deployments, builds);
    co_return worker;
}

Task<std::vector<Build>> MonitorEngine::fetchBuilds(std::string accountID, std::string tag, int pageSize,
                                                    std::string token) {
    CloudflareAPI::PathSegments path{"accounts", accountID, "builds", "workers", tag, "builds"};
    CloudflareAPI::Query query{{"per_page", std::to_string(pageSize)}};
    std::optional<CloudflareAPI::Envelope<std::vector<BuildRecord>>> answer;
    try {
        answer = co_await api.get<std::vector<BuildRecord>>(path, query, token);
    } catch (const CloudflareError& error) {
        // Accounts without Workers Builds answer 403 or 404: no Builds.
        if (!isNoBuildsAnswer(error)) throw;
    }
    std::vector<Build> builds;
    if (answer && answer->result) {
        for (const auto& record : *answer->result) builds.push_back(Build::fromRecord(record));
    }
    co_return builds;
}

bool MonitorEngine::canReuse(const Worker& worker, const std::optional<std::string>& tag,
                             const std::optional<std::map<std::string, Build>>& latestBuilds) {
    if (!latestBuilds) return true;

    const Build* latest = nullptr;
    if (tag) {
        auto entry = latestBuilds->find(*tag);
        if (entry != latestBuilds->end()) latest = &entry->second;
    }
    const Build* newest = nullptr;
    for (const auto& activity : worker.history) {
        if ((newest = activity.build())) break;
    }

    if (!latest || !newest) return !latest && !newest;
    return latest->id == newest->id && latest->status == newest->status;
}

std::vector<Worker> MonitorEngine::workers(const std::string& accountID) const {
    auto entry = workersByAccount().find(accountID);
    if (entry == workersByAccount().end()) return {};
    std::vector<Worker> sorted = entry->second;
    std::stable_sort(sorted.begin(), sorted.end(), comesFirst);
    return sorted;
}

std::vector<Worker> MonitorEngine::currentWorkers() const {
    const auto& current = currentAccountID();
    if (!current) return {};
    return workers(*current);
}

bool MonitorEngine::hasLoadedCurrentWorkers() const {
    const auto& current = currentAccountID();
    return current && workersByAccount().count(*current) > 0;
}

std::optional<Worker> MonitorEngine::worker(const std::string& workerID) const {
    for (const auto& [accountID, list] : workersByAccount()) {
        for (const auto& candidate : list) {
            if (candidate.id() == workerID) return candidate;
        }
    }
    return std::nullopt;
}

}  // namespace tolvik
