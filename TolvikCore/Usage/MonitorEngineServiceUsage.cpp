/*
 * Reads one service's usage and turns it into items measured against the plan's quotas, and
 * predicts how many requests that takes. A fetch runs the service's main query, builds one item
 * per quota entry, then adds build minutes and observability events for Workers. A failing main
 * query throws, while a partial answer returns its items together with the problem. The request
 * count must follow the same plan and hidden-id conditions as the fetch, since the refresh checks
 * its budget with it.
 */
#include <cstddef>
#include <exception>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "TolvikCore/Async/Cancellation.h"
#include "TolvikCore/Async/TaskGroup.h"
#include "TolvikCore/Engine/MonitorEngine.h"
#include "TolvikCore/Usage/AnalyticsQueries.h"
#include "TolvikCore/Usage/BuildMinutes.h"
#include "TolvikCore/Usage/MonitorEngineAnalytics.h"
#include "TolvikCore/Usage/MonitorEngineServiceUsage.h"
#include "TolvikCore/Usage/MonitorEngineUsageQueries.h"
#include "TolvikCore/Usage/ServiceUsageFetch.h"
#include "TolvikCore/Usage/UsageQuotas.h"

namespace tolvik {

namespace {

// One Worker's minutes from the read of its newest Builds.
Task<double> buildMinutesOf(Task<std::vector<Build>> newestBuilds, BillingPeriod period, Date now) {
    auto builds = co_await std::move(newestBuilds);
    co_return buildMinutes(builds, period, now);
}

UsageItem itemOf(UsageService service, const QuotaEntry& entry, double used, bool isBilledBeyondQuota,
                 const BillingPeriod& period) {
    return UsageItem{service,    entry.metric, used,       entry.quota, isBilledBeyondQuota,
                     entry.unit, period,       entry.price};
}

}  // namespace

int serviceUsageRequests(UsageService service, WorkersPlan plan, std::size_t buildScriptTags,
                         const std::set<std::string>& hiddenUsageIDs) {
    constexpr int analyticsQuery = 2;
    const auto hidden = [&](std::string_view metric) {
        return hiddenUsageIDs.contains(service.usageID(metric));
    };
    switch (service.value()) {
        case UsageService::workers: {
            int requests = analyticsQuery;
            // With three tags and nothing hidden, Free comes to 2 + 3 + 1 = 6 requests and Paid to
            // 2 + 3 = 5.
            if (!hidden("buildMinutes")) requests += static_cast<int>(buildScriptTags);
            if (plan == WorkersPlan::free && !hidden("observabilityEvents")) requests += 1;
            return requests;
        }
        case UsageService::stream:
            // Both metrics shown cost 1 + 2 = 3 requests; with delivery hidden only the single
            // storage request is left.
            return (hidden("storage") ? 0 : 1) + (hidden("minutesDelivered") ? 0 : analyticsQuery);
        case UsageService::durableObjects:
        case UsageService::browserRun:
        case UsageService::r2:
        case UsageService::kv:
        case UsageService::d1:
            return analyticsQuery;
    }
    return analyticsQuery;
}

Task<ServiceUsageFetch> MonitorEngine::fetchServiceUsage(UsageService service, CloudflareAPI api,
                                                         std::string accountID, std::string accessToken,
                                                         WorkersPlan plan,
                                                         std::vector<std::string> buildScriptTags,
                                                         std::set<std::string> hiddenUsageIDs, Date now) {
    // The quotas come first because their period bounds the queries below and their table decides
    // which items exist.
    ServiceQuotas quotas = serviceQuotas(service, plan, now);

    QueryValues read;
    switch (service.value()) {
        case UsageService::workers: {
            auto data = co_await analyticsQuery<ViewerAccounts<WorkersUsageAccount>>(
                api, workersUsageQuery(), usageQueryVariables(accountID, quotas.period, now), accessToken);
            read.values = workersUsageValues(data);
            read.problem = data.problem;
            break;
        }
        case UsageService::durableObjects:
            read = co_await durableObjectsQuery(api, accountID, accessToken, quotas.period, now);
            break;
        case UsageService::browserRun:
            read = co_await browserRunQuery(api, accountID, accessToken, quotas.period, now);
            break;
        case UsageService::stream:
            read = co_await streamQuery(api, accountID, accessToken, quotas.period, hiddenUsageIDs, now);
            break;
        case UsageService::r2:
        case UsageService::kv:
        case UsageService::d1:
            read =
                co_await operationsAndStorageQuery(service, api, accountID, accessToken, quotas.period, now);
            break;
    }
    const MetricValues& values = read.values;
    const std::optional<double>& streamStorageLimit = read.storageLimit;

    std::vector<UsageItem> items;
    for (const auto& entry : quotas.table) {
        auto value = values.find(entry.metric);
        // Every quota entry yields an item, so a metric missing from the values shows as 0 instead
        // of disappearing.
        double used = value == values.end() ? 0 : value->second;
        items.push_back(itemOf(service, entry, used, quotas.isBilledBeyondQuota, quotas.period));
    }

    if (service == UsageService::stream) {
        // Stream's storage is capped by what the account bought; delivery has
        // no cap and is always billed.
        for (auto& item : items) {
            // The limit is empty when storage is hidden or the account's limit is not above 0,
            // which leaves the item without a quota.
            if (item.metric == "storage") item.quota = streamStorageLimit;
            if (item.metric == "minutesDelivered") item.isBilledBeyondQuota = true;
        }
    }

    // A partial answer is carried as a value, not thrown, so the caller can store the items and
    // still record the error.
    std::exception_ptr problem = read.problem ? std::make_exception_ptr(*read.problem) : nullptr;
    if (service != UsageService::workers) co_return ServiceUsageFetch{service, std::move(items), problem};

    // The extras are best effort: a failure leaves only their own item out.
    if (!hiddenUsageIDs.contains(service.usageID("buildMinutes"))) {
        // Builds are summed over their own monthly period, which the item carries too, instead of
        // the period of the service's quotas.
        BillingPeriod buildPeriod = BillingPeriod::month(now);
        double total = 0;
        bool failed = false;
        // The Workers' lists are read side by side. One failed list drops the whole item, as a sum
        // of the rest would understate the minutes.
        TaskGroup<double> group(executor);
        for (const auto& tag : buildScriptTags) {
            // Its 100 newest Builds are all a month can bill here; older ones
            // of the same month are not counted.
            group.add(buildMinutesOf(fetchBuilds(accountID, tag, 100, accessToken), buildPeriod, now));
        }
        try {
            while (auto minutes = co_await group.next()) total += *minutes;
        } catch (const CancelledError&) {
            // Cancellation must pass through: swallowed here, it would look like a failed extra
            // and the fetch would carry on.
            throw;
        } catch (...) {
            // The group has already cancelled and awaited the other children.
            failed = true;
        }
        // An account without tags still gets an item, with 0 minutes. Two Workers with 12.5 and 30
        // minutes give 42.5.
        if (!failed) {
            items.push_back(
                itemOf(service, buildMinutesQuota(plan), total, plan == WorkersPlan::paid, buildPeriod));
        }
    }

    // The same condition adds the one extra request in serviceUsageRequests, so change both
    // together.
    if (plan == WorkersPlan::free && !hiddenUsageIDs.contains(service.usageID("observabilityEvents"))) {
        std::optional<double> events;
        try {
            events = co_await fetchObservabilityEvents(api, accountID, accessToken, quotas.period, now);
        } catch (const CancelledError&) {
            throw;
        } catch (...) {
            // Empty means the read failed and no item is added; a real count of 0 still adds one.
            events.reset();
        }
        if (events)
            items.push_back(itemOf(service, observabilityEventsQuota(), *events, false, quotas.period));
    }

    co_return ServiceUsageFetch{service, std::move(items), problem};
}

}  // namespace tolvik
