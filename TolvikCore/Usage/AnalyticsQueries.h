#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "TolvikCore/Support/Date.h"
#include "TolvikCore/Support/Json.h"
#include "TolvikCore/Usage/AnalyticsGroup.h"
#include "TolvikCore/Usage/BillingPeriod.h"
#include "TolvikCore/Usage/UsageService.h"
#include "TolvikCore/Usage/ViewerAccounts.h"
#include "TolvikCore/Usage/WorkersUsageAccount.h"

namespace tolvik {

// The documents, variables and answer records of the usage queries, and the
// arithmetic that turns an answer into metric values. Sending them is the
// engine's business; everything here is pure.

// GraphQL variables; every value is text.
using AnalyticsVariables = std::map<std::string, std::string>;
// Measured values by metric key, in the units of Cloudflare's datasets.
using MetricValues = std::map<std::string, double>;

// Storage datasets are read over the last two days, whatever the period: the
// newest row of each object is the amount stored now.
inline constexpr double storageWindowSeconds = 172800;

// UTC, whole seconds (the fraction is dropped, not rounded): "2025-06-01T00:00:00Z".
std::string analyticsDateTime(Date date);
// UTC full date of the instant: "2025-06-01".
std::string analyticsDate(Date date);

// "accountTag", "start", "end", "startDate", "endDate" for the period up to one
// second past `now` (never past the period's end). Every usage query sends all
// five, also those its document does not declare.
AnalyticsVariables usageQueryVariables(const std::string& accountID, const BillingPeriod& period, Date now);

// The current amount stored: the newest row of every stored object (the
// dimensions other than "date"/"datetime" name the object), summed. Each row's
// amount is the sum of its max values. On equal times the earlier row counts.
double latestStorageTotal(const std::vector<AnalyticsGroup>& rows);

// ---- Documents ----------------------------------------------------------------
const std::string& workersUsageQuery();
const std::string& durableObjectsUsageQuery();
const std::string& browserRunUsageQuery();
const std::string& streamUsageQuery();
// The R2, KV and D1 document from one template; throws std::invalid_argument
// for any other service.
std::string operationsAndStorageUsageQuery(UsageService service);

// ---- Answer records (one element of "accounts" each) ---------------------------
// `unreadableRows`: rows (or whole lists) of the answer left out because they
// did not decode; see readRows.
struct DurableObjectsGroups {
    std::vector<AnalyticsGroup> invocations;
    std::vector<AnalyticsGroup> periodic;
    std::vector<AnalyticsGroup> storage;
    std::size_t unreadableRows = 0;
};
struct BrowserRunGroups {
    std::vector<AnalyticsGroup> browserTime;
    std::vector<AnalyticsGroup> requests;
    std::size_t unreadableRows = 0;
};
struct StreamGroups {
    std::vector<AnalyticsGroup> delivered;
    std::size_t unreadableRows = 0;
};
struct OperationsAndStorageGroups {
    std::vector<AnalyticsGroup> operations;
    std::vector<AnalyticsGroup> storage;
    std::size_t unreadableRows = 0;
};
// The result of the Stream storage-usage REST answer, in minutes.
struct StorageUsage {
    std::optional<double> totalStorageMinutes;
    std::optional<double> totalStorageMinutesLimit;
};

// Every list is required: an answer without one is not the answer we asked for.
// Rows that do not decode are left out and counted (see readRows).
void from_json(const Json& json, DurableObjectsGroups& groups);
void from_json(const Json& json, BrowserRunGroups& groups);
void from_json(const Json& json, StreamGroups& groups);
void from_json(const Json& json, OperationsAndStorageGroups& groups);
void from_json(const Json& json, StorageUsage& usage);

// ---- Values of an answer --------------------------------------------------------
// "requests" and "cpuTime" (milliseconds) of the first account; 0 without one.
MetricValues workersUsageValues(const ViewerAccounts<WorkersUsageAccount>& data);
// "requests" (hibernated WebSocket traffic billed 20:1), "duration", "rowsRead",
// "rowsWritten", "storage"; empty without an account.
MetricValues durableObjectsValues(const ViewerAccounts<DurableObjectsGroups>& data);
// "browserTime" and "crawlJobs" (distinct crawl jobs); empty without an account.
MetricValues browserRunValues(const ViewerAccounts<BrowserRunGroups>& data);
// Minutes delivered; 0 without an account.
double streamDeliveredMinutes(const ViewerAccounts<StreamGroups>& data);
// "storage" and the operation counts of R2 ("classA", "classB"), KV ("reads",
// "writes", "deletes", "lists", "other") or D1 ("rowsRead", "rowsWritten");
// empty without an account.
MetricValues operationsAndStorageValues(UsageService service,
                                        const ViewerAccounts<OperationsAndStorageGroups>& data);

// The telemetry query that counts a Workers account's observability events
// from the period's start up to `now` (never past the period's end).
Json observabilityEventsQueryBody(const BillingPeriod& period, Date now);

}  // namespace tolvik
