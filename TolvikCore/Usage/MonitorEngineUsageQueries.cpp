/*
 * Sends the usage queries of the individual services and reduces each answer to metric values. The
 * analytics queries share one path: variables for the account and period, one request, then the
 * values along with any problem from a partial answer. Stream's storage and the observability
 * events come from REST endpoints instead, whose decoding notes go to the reading log. Thrown
 * failures are left to the callers, and parameters are taken by value so they stay alive while a
 * coroutine is suspended.
 */
#include <string>

#include "TolvikCore/Usage/MonitorEngineUsageQueries.h"

#include "TolvikCore/Support/Log.h"
#include "TolvikCore/Usage/AnalyticsQueries.h"
#include "TolvikCore/Usage/MonitorEngineAnalytics.h"
#include "TolvikCore/Usage/TelemetryQueryResult.h"

namespace tolvik {

// Takes no hidden ids: one query covers all the metrics, so hiding one of them would save no
// request.
Task<QueryValues> durableObjectsQuery(CloudflareAPI api, std::string accountID, std::string accessToken,
                                      BillingPeriod period, Date now) {
    AnalyticsVariables variables = usageQueryVariables(accountID, period, now);
    // Storage is read over a window that ends now, independent of where the billing period starts.
    variables["storageStartDate"] = analyticsDate(now - storageWindowSeconds);
    auto data = co_await analyticsQuery<ViewerAccounts<DurableObjectsGroups>>(
        std::move(api), durableObjectsUsageQuery(), std::move(variables), std::move(accessToken));
    co_return QueryValues{durableObjectsValues(data), std::nullopt, data.problem};
}

Task<QueryValues> browserRunQuery(CloudflareAPI api, std::string accountID, std::string accessToken,
                                  BillingPeriod period, Date now) {
    AnalyticsVariables variables = usageQueryVariables(accountID, period, now);
    auto data = co_await analyticsQuery<ViewerAccounts<BrowserRunGroups>>(
        std::move(api), browserRunUsageQuery(), std::move(variables), std::move(accessToken));
    co_return QueryValues{browserRunValues(data), std::nullopt, data.problem};
}

// Skips the request of a hidden metric and leaves its value out of the result. The literal ids
// below must match what usageID returns for Stream, or the requests sent would no longer fit the
// count from serviceUsageRequests.
Task<StreamQueryResult> streamQuery(CloudflareAPI api, std::string accountID, std::string accessToken,
                                    BillingPeriod period, std::set<std::string> hiddenUsageIDs, Date now) {
    StreamQueryResult result;
    // Storage first, then delivery: never both in flight, and a failing
    // storage answer spares the analytics request.
    if (!hiddenUsageIDs.contains("stream.storage")) {
        // The account id is one encoded path segment, never path text.
        HTTPRequest request =
            api.getRequest({"accounts", accountID, "stream", "storage-usage"}, {}, accessToken);
        HTTPResponse response = co_await api.send(std::move(request));
        auto envelope = CloudflareAPI::decodeEnvelope<StorageUsage>(response);
        api.readingLog->report("accounts/{account}/stream/storage-usage", envelope.notes, LogCategory::usage);
        const auto& storage = envelope.result;
        // An answer without a result or without a total counts as 0 minutes.
        result.values["storage"] = storage ? storage->totalStorageMinutes.value_or(0) : 0;
        // A limit of 0 is treated like a missing one: 1000 becomes the storage quota, 0 leaves the
        // item with none.
        if (storage && storage->totalStorageMinutesLimit && *storage->totalStorageMinutesLimit > 0) {
            result.storageLimit = storage->totalStorageMinutesLimit;
        }
    }
    if (!hiddenUsageIDs.contains("stream.minutesDelivered")) {
        AnalyticsVariables variables = usageQueryVariables(accountID, period, now);
        auto data = co_await analyticsQuery<ViewerAccounts<StreamGroups>>(api, streamUsageQuery(),
                                                                          std::move(variables), accessToken);
        result.values["minutesDelivered"] = streamDeliveredMinutes(data);
        // Only the delivery query can set a problem; a storage failure that throws ends the whole
        // read before this point.
        result.problem = data.problem;
    }
    co_return result;
}

Task<QueryValues> operationsAndStorageQuery(UsageService service, CloudflareAPI api, std::string accountID,
                                            std::string accessToken, BillingPeriod period, Date now) {
    std::string query = operationsAndStorageUsageQuery(service);
    AnalyticsVariables variables = usageQueryVariables(accountID, period, now);
    Date storageStart = now - storageWindowSeconds;
    // The same instant goes in twice, once as a date with time and once as a plain date, under the
    // two variable names.
    variables["storageStart"] = analyticsDateTime(storageStart);
    variables["storageStartDate"] = analyticsDate(storageStart);
    auto data = co_await analyticsQuery<ViewerAccounts<OperationsAndStorageGroups>>(
        std::move(api), std::move(query), std::move(variables), std::move(accessToken));
    co_return QueryValues{operationsAndStorageValues(service, data), std::nullopt, data.problem};
}

// Counts the events of the period with a single POST that is not repeated here. The caller treats
// a thrown failure as a missing extra, so it doesn't affect the other Workers items.
Task<double> fetchObservabilityEvents(CloudflareAPI api, std::string accountID, std::string accessToken,
                                      BillingPeriod period, Date now) {
    std::string body = observabilityEventsQueryBody(period, now).dump();
    HTTPRequest request("POST",
                        api.url({"accounts", accountID, "workers", "observability", "telemetry", "query"}),
                        {{"Authorization", "Bearer " + accessToken},
                         {"Accept", "application/json"},
                         {"Content-Type", "application/json"}},
                        std::move(body));
    HTTPResponse response = co_await api.send(std::move(request));
    auto envelope = CloudflareAPI::decodeEnvelope<TelemetryQueryResult>(response);
    // The path is logged with a placeholder, which keeps the account id out of this report.
    api.readingLog->report("accounts/{account}/workers/observability/telemetry/query", envelope.notes,
                           LogCategory::usage);
    // A missing result gives 0, which the caller shows as a real count, unlike a failure.
    co_return envelope.result ? envelope.result->firstCalculationCount() : 0;
}

}  // namespace tolvik
