#include <exception>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "TolvikCore/Async/Cancellation.h"
#include "TolvikCore/Async/TaskGroup.h"
#include "TolvikCore/Engine/MonitorEngine.h"
#include "TolvikCore/Usage/MonitorEngineServiceUsage.h"
#include "TolvikCore/Usage/ServiceUsageFetch.h"
#include "TolvikCore/Usage/WorkersPlanResolution.h"

namespace tolvik {

namespace {

constexpr double currentAccountPollSeconds = 300;
constexpr double otherAccountPollSeconds = 900;

// Tags of the account's Workers that have Builds: only those can have used
// build minutes.
std::vector<std::string> buildScriptTags(const MonitorEngine& engine, const std::string& accountID) {
    std::vector<std::string> tags;
    auto workers = engine.workersByAccount().find(accountID);
    if (workers == engine.workersByAccount().end()) return tags;
    for (const auto& worker : workers->second) {
        if (!worker.tag) continue;
        for (const auto& activity : worker.history) {
            if (activity.build()) {
                tags.push_back(*worker.tag);
                break;
            }
        }
    }
    return tags;
}

int requestsFor(const MonitorEngine& engine, WorkersPlan plan, std::size_t buildScriptTags,
                const std::set<std::string>& hiddenUsageIDs) {
    int requests = 0;
    for (UsageService service : UsageService::allCases()) {
        if (!engine.isHidden(service, plan))
            requests += serviceUsageRequests(service, plan, buildScriptTags, hiddenUsageIDs);
    }
    return requests;
}

// A function, not a constant: the catalogue it reads may not be built yet
// while this file's constants are.
const std::string& buildMinutesID() {
    static const std::string id = UsageService(UsageService::workers).usageID("buildMinutes");
    return id;
}

bool isAnalyticsRateLimit(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const CloudflareError& cloudflare) {
        return cloudflare.is(CloudflareError::Kind::analyticsRateLimited);
    } catch (...) {
        return false;
    }
}

bool isCancellation(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const CancelledError&) {
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace

// The steps of a usage refresh that change the engine's state.
struct MonitorEngine::UsageRefreshSteps {
    // One child of the refresh's group. A failure of any service but Workers is a
    // result, so that service fails alone; Workers failures (but the analytics
    // limit) fail the whole body, so the authorized call sees 401s and rate limits
    // and can retry with another token or user.
    static Task<ServiceUsageFetch> fetchServiceResult(MonitorEngine* engine, UsageService service,
                                                      CloudflareAPI api, std::string accountID,
                                                      std::string accessToken, WorkersPlan plan,
                                                      std::vector<std::string> tags,
                                                      std::set<std::string> hiddenUsageIDs, Date start) {
        std::exception_ptr failure;
        try {
            co_return co_await engine->fetchServiceUsage(service, std::move(api), std::move(accountID),
                                                         std::move(accessToken), plan, std::move(tags),
                                                         std::move(hiddenUsageIDs), start);
        } catch (...) {
            failure = std::current_exception();
        }
        const bool cancelled = co_await isCancelled();
        if (cancelled || isCancellation(failure)) throw CancelledError();
        if (service == UsageService::workers && !isAnalyticsRateLimit(failure))
            std::rethrow_exception(failure);
        co_return ServiceUsageFetch{service, std::nullopt, failure};
    }

    // The plan a refresh starting at `start` fetches for.
    static ResolvedWorkersPlan planAt(const MonitorEngine& engine, const std::string& accountID, Date start) {
        std::optional<WorkersPlan> choice;
        if (auto chosen = engine.persisted.chosenPlans.find(accountID);
            chosen != engine.persisted.chosenPlans.end())
            choice = chosen->second;
        std::optional<Date> paidEnd;
        if (auto until = engine.persisted.paidUntil.find(accountID);
            until != engine.persisted.paidUntil.end())
            paidEnd = until->second;
        return resolveWorkersPlan(choice, paidEnd, start);
    }

    static void removeLoadingService(MonitorEngine& engine, const std::string& accountID,
                                     UsageService service) {
        auto entry = engine.usageLoadingByAccount().find(accountID);
        if (entry == engine.usageLoadingByAccount().end() || !entry->second.contains(service)) return;
        engine.mutate(engine.usageLoadingByAccount_, EngineProperty::usageLoadingByAccount,
                      [&](auto& loading) { loading[accountID].erase(service); });
    }

    static void removeLoading(MonitorEngine& engine, const std::string& accountID) {
        if (!engine.usageLoadingByAccount().contains(accountID)) return;
        engine.mutate(engine.usageLoadingByAccount_, EngineProperty::usageLoadingByAccount,
                      [&](auto& loading) { loading.erase(accountID); });
    }

    // Each result is merged as soon as it arrives, so the views fill in service by
    // service and the loading set says what is still missing. `keepBuildMinutes`:
    // the build minutes were not read this time, and the ones stored stay.
    static void mergeResult(MonitorEngine& engine, const std::string& accountID, ServiceUsageFetch result,
                            bool keepBuildMinutes) {
        // A failed service keeps its previous items; a partial answer replaces
        // them with what it did answer, and its error stays on show.
        if (result.items && engine.usageByAccount().contains(accountID)) {
            // An entry removed meanwhile (the account went away) is not brought back.
            engine.mutate(engine.usageByAccount_, EngineProperty::usageByAccount, [&](auto& usage) {
                AccountUsage& entry = usage.at(accountID);
                if (keepBuildMinutes && result.service == UsageService::workers) {
                    for (const auto& item : entry.items) {
                        if (item.id() == buildMinutesID()) result.items->push_back(item);
                    }
                }
                entry.replaceItems(result.service, std::move(*result.items));
            });
        }
        if (result.error) {
            engine.recordUsageError(result.error, result.service, accountID);
        } else {
            auto errors = engine.usageErrorsByAccount().find(accountID);
            if (errors != engine.usageErrorsByAccount().end() && errors->second.contains(result.service)) {
                engine.mutate(engine.usageErrorsByAccount_, EngineProperty::usageErrorsByAccount,
                              [&](auto& all) { all.at(accountID).erase(result.service); });
            }
        }
        removeLoadingService(engine, accountID, result.service);
    }

    // The body handed to the authorized call: every service at once, merged in the
    // order the fetches end. `finished` outlives a retry of the body, so the caller
    // knows which services a later failure did not reach.
    static Task<void> fetchAllServices(MonitorEngine* engine, std::string accountID,
                                       std::vector<UsageService> services, WorkersPlan plan,
                                       std::vector<std::string> tags, std::set<std::string> hiddenUsageIDs,
                                       bool keepBuildMinutes, Date start, std::string accessToken,
                                       std::shared_ptr<std::set<UsageService>> finished,
                                       std::shared_ptr<std::set<UsageService>> read) {
        TaskGroup<ServiceUsageFetch> group(engine->executor);
        for (UsageService service : services) {
            group.add(fetchServiceResult(engine, service, engine->api, accountID, accessToken, plan, tags,
                                         hiddenUsageIDs, start));
        }
        while (true) {
            std::optional<ServiceUsageFetch> result = co_await group.next();
            if (!result) break;
            if (co_await isCancelled()) {
                // Nothing more is merged once a forced refresh has taken over, and no
                // child may outlive the body.
                group.cancelAll();
                co_await group.drain();
                throw CancelledError();
            }
            UsageService service = result->service;
            if (result->items) read->insert(service);
            mergeResult(*engine, accountID, std::move(*result), keepBuildMinutes);
            finished->insert(service);
        }
    }

    // The task stored in usageRefreshTasks. The engine's scope owns it and dies
    // before the rest of the engine, so the pointer never outlives the engine.
    static Task<void> runUsageRefresh(MonitorEngine* engine, std::string accountID) {
        try {
            co_await engine->performUsageRefresh(accountID);
        } catch (...) {
            // performUsageRefresh reports nothing; whatever escapes must not keep
            // the entry (and with it every later refresh of the account) alive.
        }
        engine->usageRefreshTasks.erase(accountID);
    }
};

Task<void> MonitorEngine::refreshUsage(std::string accountID, bool force) {
    if (!force) {
        auto running = usageRefreshTasks.find(accountID);
        if (running != usageRefreshTasks.end()) {
            SharedTask<void> task = running->second;
            co_await task;
            co_return;
        }
    } else {
        // Whatever started meanwhile is replaced too: the caller changed
        // something (the plan) that every running refresh would miss.
        while (true) {
            auto running = usageRefreshTasks.find(accountID);
            if (running == usageRefreshTasks.end()) break;
            SharedTask<void> task = running->second;
            task.cancel();
            co_await task;
            // A task cancelled before its start ends without running its body.
            auto stale = usageRefreshTasks.find(accountID);
            if (stale != usageRefreshTasks.end() && stale->second == task) usageRefreshTasks.erase(stale);
        }
    }
    SharedTask<void> task = scope.spawnShared(UsageRefreshSteps::runUsageRefresh(this, accountID));
    usageRefreshTasks.insert_or_assign(accountID, task);
    co_await task;
    auto stale = usageRefreshTasks.find(accountID);
    if (stale != usageRefreshTasks.end() && stale->second == task) usageRefreshTasks.erase(stale);
}

int MonitorEngine::usageRefreshCost(const std::string& accountID) const {
    const ResolvedWorkersPlan resolved = UsageRefreshSteps::planAt(*this, accountID, clock->now());
    return requestsFor(*this, resolved.plan, buildScriptTags(*this, accountID).size(), hiddenUsages());
}

Task<void> MonitorEngine::refreshCurrentUsage() {
    std::optional<std::string> current = currentAccountID();
    if (!current) co_return;
    co_await refreshUsage(std::move(*current), false);
}

Task<void> MonitorEngine::performUsageRefresh(std::string accountID) {
    if (co_await isCancelled()) co_return;

    const Date start = clock->now();
    const ResolvedWorkersPlan resolved = UsageRefreshSteps::planAt(*this, accountID, start);
    std::vector<std::string> tags = buildScriptTags(*this, accountID);

    // The plan is stored before anything is fetched, so a new choice shows at once.
    {
        auto entry = usageByAccount().find(accountID);
        if (entry == usageByAccount().end() || entry->second.plan != resolved.plan ||
            entry->second.planSource != resolved.source) {
            mutate(usageByAccount_, EngineProperty::usageByAccount, [&](auto& usage) {
                AccountUsage& changed = usage[accountID];
                changed.plan = resolved.plan;
                changed.planSource = resolved.source;
            });
        }
    }

    if (usagePausedUntil(accountID)) co_return;

    std::vector<UsageService> services;
    for (UsageService service : UsageService::allCases()) {
        if (!isHidden(service, resolved.plan)) services.push_back(service);
    }
    std::set<std::string> hiddenUsageIDs = hiddenUsages();
    // One Builds list per Worker with Builds is more than a busy budget may
    // hold; the build minutes read last stay until the lists fit.
    bool keepBuildMinutes = false;
    if (!hiddenUsageIDs.contains(buildMinutesID()) &&
        !hasRequestBudget(requestsFor(*this, resolved.plan, tags.size(), hiddenUsageIDs),
                          requestUser(accountID))) {
        hiddenUsageIDs.insert(buildMinutesID());
        keepBuildMinutes = true;
    }
    {
        std::set<UsageService> loading(services.begin(), services.end());
        auto entry = usageLoadingByAccount().find(accountID);
        if (entry == usageLoadingByAccount().end() || entry->second != loading) {
            mutate(usageLoadingByAccount_, EngineProperty::usageLoadingByAccount,
                   [&](auto& all) { all[accountID] = std::move(loading); });
        }
    }
    auto finished = std::make_shared<std::set<UsageService>>();
    auto read = std::make_shared<std::set<UsageService>>();

    std::exception_ptr failure;
    try {
        TokenBody<void> body = [this, accountID, services, plan = resolved.plan, tags, hiddenUsageIDs,
                                keepBuildMinutes, start, finished, read](std::string token) {
            return UsageRefreshSteps::fetchAllServices(this, accountID, services, plan, tags, hiddenUsageIDs,
                                                       keepBuildMinutes, start, std::move(token), finished,
                                                       read);
        };
        co_await authorizedAccountCall<void>(accountID, body);
    } catch (...) {
        failure = std::current_exception();
    }
    const bool cancelled = co_await isCancelled();

    if (!failure) {
        if (cancelled) {
            UsageRefreshSteps::removeLoading(*this, accountID);
            co_return;
        }
        const bool hasUsage = usageByAccount().contains(accountID);
        // The fetch time says how current the figures are: a refresh in which
        // every service failed (an analytics rate limit, say) read nothing new.
        if (hasUsage && (services.empty() || !read->empty())) {
            mutate(usageByAccount_, EngineProperty::usageByAccount,
                   [&](auto& usage) { usage.at(accountID).fetchedAt = start; });
        }
        if (auto pause = usagePausedUntil(accountID)) {
            nextUsagePoll[accountID] = *pause;
        } else if (usageIsComplete(accountID)) {
            // Incomplete usage keeps its deadline, so the scheduler asks again soon.
            const bool isCurrent = currentAccountID() == accountID;
            nextUsagePoll[accountID] =
                start + (isCurrent ? currentAccountPollSeconds : otherAccountPollSeconds);
        }
        if (hasUsage) {
            AccountUsage usage = usageByAccount().at(accountID);
            auto stored = persisted.usage.find(accountID);
            if (stored == persisted.usage.end() || stored->second != usage) {
                persisted.usage.insert_or_assign(accountID, usage);
                persistedChanged();
            }
            publishWidgetData();
            co_await notifyUsageThresholds(std::move(usage), accountID);
        }
        UsageRefreshSteps::removeLoading(*this, accountID);
        co_return;
    }

    // Being replaced by a forced refresh is no error.
    if (cancelled || isCancellation(failure)) {
        UsageRefreshSteps::removeLoading(*this, accountID);
        co_return;
    }
    for (UsageService service : services) {
        if (!finished->contains(service)) recordUsageError(failure, service, accountID);
    }
    if (auto pause = usagePausedUntil(accountID)) nextUsagePoll[accountID] = *pause;
    UsageRefreshSteps::removeLoading(*this, accountID);
}

}  // namespace tolvik
