#pragma once

#include <optional>
#include <set>
#include <string>

#include "TolvikCore/Async/Task.h"
#include "TolvikCore/Cloudflare/CloudflareAPI.h"
#include "TolvikCore/Cloudflare/CloudflareError.h"
#include "TolvikCore/Support/Date.h"
#include "TolvikCore/Usage/AnalyticsQueries.h"
#include "TolvikCore/Usage/BillingPeriod.h"
#include "TolvikCore/Usage/UsageService.h"

namespace tolvik {

// The queries of one service's usage. Like the analytics requests they read
// no engine state, so a usage refresh can run many at once.

// What a service query read: its values; for Stream also the account's
// storage limit (absent unless above 0); and, when Cloudflare answered only
// part of the query, what went wrong with the rest (the values hold what it
// did answer).
struct QueryValues {
    MetricValues values;
    std::optional<double> storageLimit;
    std::optional<CloudflareError> problem;
};
using StreamQueryResult = QueryValues;

Task<QueryValues> durableObjectsQuery(CloudflareAPI api, std::string accountID, std::string accessToken,
                                      BillingPeriod period, Date now);
Task<QueryValues> browserRunQuery(CloudflareAPI api, std::string accountID, std::string accessToken,
                                  BillingPeriod period, Date now);
Task<StreamQueryResult> streamQuery(CloudflareAPI api, std::string accountID, std::string accessToken,
                                    BillingPeriod period, std::set<std::string> hiddenUsageIDs, Date now);
// R2, KV and D1 only.
Task<QueryValues> operationsAndStorageQuery(UsageService service, CloudflareAPI api, std::string accountID,
                                            std::string accessToken, BillingPeriod period, Date now);
Task<double> fetchObservabilityEvents(CloudflareAPI api, std::string accountID, std::string accessToken,
                                      BillingPeriod period, Date now);

}  // namespace tolvik
