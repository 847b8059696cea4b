/*
 * Builds the analytics query texts and their variables, and turns the decoded answers into metric
 * values per service. A query text names its lists with aliases, the from_json overloads read the
 * lists under those same names, and the value functions then add up the rows of the first account.
 * Flow figures such as requests are summed over all rows, while storage goes through
 * latestStorageTotal, because its rows are levels at a point in time. An alias, a selected field
 * or a dimension therefore has to be changed in the query and in its reader together.
 */
#include "TolvikCore/Usage/AnalyticsQueries.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <set>
#include <stdexcept>
#include <string_view>

#include <fmt/format.h>

#include "TolvikCore/Support/Text.h"
#include "TolvikCore/Usage/R2ActionTypes.h"

namespace tolvik {

namespace {

std::string lines(std::initializer_list<const char*> parts) {
    std::string text;
    for (const char* part : parts) {
        if (!text.empty()) text += '\n';
        text += part;
    }
    return text;
}

// Rows without a sum map or without the key add 0, so a misspelt key gives a total of 0 and no
// error.
double sumOf(const std::vector<AnalyticsGroup>& rows, const std::string& key) {
    double total = 0;
    for (const auto& row : rows) total += row.sumValue(key);
    return total;
}

// Rounds down, also before 1970: -0.5 becomes -1. Both formatters below go through it, so a date
// and a date-time made from one instant fall on the same day.
Date wholeSeconds(Date date) {
    return Date::fromUnix(std::floor(date.unixTime()));
}

std::string upperCased(std::string_view text) {
    std::string result(text);
    for (char& c : result) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return result;
}

// Matching ignores case, so "Read" and "read" both count as "reads". A missing or unknown action
// type lands in "other", which keeps its requests in the result.
std::string kvMetric(const std::optional<std::string>& actionType) {
    if (!actionType) return "other";
    std::string type = toLower(*actionType);
    if (type == "read") return "reads";
    if (type == "write") return "writes";
    if (type == "delete") return "deletes";
    if (type == "list") return "lists";
    return "other";
}

}  // namespace

std::string analyticsDateTime(Date date) {
    return wholeSeconds(date).iso8601();
}

std::string analyticsDate(Date date) {
    auto utc = wholeSeconds(date).utc();
    return fmt::format("{:04}-{:02}-{:02}", utc.year, utc.month, utc.day);
}

// The variable names must match the "$" names the query texts declare. $storageStart and
// $storageStartDate are not set here, so a caller of a query that declares them has to add them.
AnalyticsVariables usageQueryVariables(const std::string& accountID, const BillingPeriod& period, Date now) {
    // The end is exclusive in the date-time filters (datetime_lt) and loses its fraction when
    // formatted. Going one second past now keeps the current second in: at 10:00:00.7 the end is
    // written as 10:00:01. A finished period stops at its own end.
    Date end = std::min(now + 1, period.end);
    return {{"accountTag", accountID},
            {"start", analyticsDateTime(period.start)},
            {"end", analyticsDateTime(end)},
            {"startDate", analyticsDate(period.start)},
            {"endDate", analyticsDate(end - 1)}};
}

// Adds up the newest level of each series, a series being the rows that share their dimensions
// apart from the time. Example: bucket a has 100 on day 1 and 120 on day 2, bucket b has 50 on day
// 1; the result is 120 + 50 = 170. Summing all rows would count bucket a twice.
double latestStorageTotal(const std::vector<AnalyticsGroup>& rows) {
    struct Latest {
        std::string time;
        double amount = 0;
    };
    std::map<std::string, Latest> latestBySeries;
    for (const auto& row : rows) {
        std::map<std::string, std::string> dims =
            row.dimensions.value_or(std::map<std::string, std::string>{});
        // The time is taken out of dims so that it does not become part of the series key;
        // otherwise each day would form its own series. A row with neither dimension keeps an
        // empty time, which sorts before any other text.
        std::string time;
        if (auto date = dims.find("date"); date != dims.end()) {
            time = date->second;
            dims.erase(date);
        } else if (auto datetime = dims.find("datetime"); datetime != dims.end()) {
            time = datetime->second;
            dims.erase(datetime);
        }
        std::vector<std::string> values;
        for (const auto& [key, value] : dims) values.push_back(value);
        std::sort(values.begin(), values.end());
        // Rows without further dimensions all share the empty key and so form a single series.
        std::string series = join(values, "/");

        double amount = 0;
        if (row.max) {
            // All maxima of a row count together, such as payloadSize and metadataSize for R2. A
            // row without max has the amount 0 and can still replace an older one.
            for (const auto& [key, value] : *row.max) amount += value;
        }

        auto [entry, inserted] = latestBySeries.try_emplace(series, Latest{time, amount});
        // Times are compared as text, which follows time order as long as a series uses one ISO
        // 8601 format. On equal times the row that came first stays.
        if (!inserted && entry->second.time < time) entry->second = Latest{time, amount};
    }
    double total = 0;
    for (const auto& [series, latest] : latestBySeries) total += latest.amount;
    return total;
}

const std::string& workersUsageQuery() {
    // Built on the first call and then shared, so the returned reference stays valid. Neighbouring
    // literals without a comma between them form one line of the query; lines() puts a break at
    // each comma.
    static const std::string text = lines({
        "query WorkersUsage($accountTag: string!, $start: Time!, $end: Time!) {",
        "  viewer {",
        "    accounts(filter: { accountTag: $accountTag }) {",
        "      workersInvocationsAdaptive(limit: 10000, filter: { datetime_geq: $start, datetime_lt: $end }) "
        "{",
        "        sum { requests cpuTimeUs }",
        "      }",
        "    }",
        "  }",
        "}",
    });
    return text;
}

// The aliases invocations, periodic and storage are the keys that from_json for
// DurableObjectsGroups reads. Storage is filtered by whole days and asks for namespaceId and date,
// so that latestStorageTotal can find the newest level of each namespace.
const std::string& durableObjectsUsageQuery() {
    static const std::string text = lines({
        "query DurableObjectsUsage($accountTag: string!, $start: Time!, $end: Time!, $endDate: Date!, "
        "$storageStartDate: Date!) {",
        "  viewer {",
        "    accounts(filter: { accountTag: $accountTag }) {",
        "      invocations: durableObjectsInvocationsAdaptiveGroups(limit: 10000, filter: { datetime_geq: "
        "$start, datetime_lt: $end }) { sum { requests } dimensions { type } }",
        "      periodic: durableObjectsPeriodicGroups(limit: 10000, filter: { datetime_geq: $start, "
        "datetime_lt: $end }) { sum { duration rowsRead rowsWritten inboundWebsocketMsgCount } }",
        "      storage: durableObjectsSqlStorageGroups(limit: 10000, filter: { date_geq: $storageStartDate, "
        "date_leq: $endDate }) { max { storedBytes } dimensions { namespaceId date } }",
        "    }",
        "  }",
        "}",
    });
    return text;
}

// Asks for endpoint and crawlJobId instead of a sum, because browserRunValues counts distinct jobs
// from the dimensions.
const std::string& browserRunUsageQuery() {
    static const std::string text = lines({
        "query BrowserRunUsage($accountTag: string!, $start: Time!, $end: Time!) {",
        "  viewer {",
        "    accounts(filter: { accountTag: $accountTag }) {",
        "      browserTime: browserRenderingBrowserTimeUsageAdaptiveGroups(limit: 10000, filter: { "
        "datetime_geq: $start, datetime_lt: $end }) { sum { totalSessionDurationMs } }",
        "      requests: browserRenderingApiAdaptiveGroups(limit: 10000, filter: { datetime_geq: $start, "
        "datetime_lt: $end }) { dimensions { endpoint crawlJobId } }",
        "    }",
        "  }",
        "}",
    });
    return text;
}

const std::string& streamUsageQuery() {
    static const std::string text = lines({
        "query StreamUsage($accountTag: string!, $start: Time!, $end: Time!) {",
        "  viewer {",
        "    accounts(filter: { accountTag: $accountTag }) {",
        "      delivered: streamMinutesViewedAdaptiveGroups(limit: 10000, filter: { datetime_geq: $start, "
        "datetime_lt: $end }) { sum { minutesViewed } }",
        "    }",
        "  }",
        "}",
    });
    return text;
}

// Puts the text together on each call from three parts that depend on the service; the aliases
// operations and storage are the same for all of them, so one from_json reads every answer. Throws
// std::invalid_argument for a service other than r2, kv and d1.
std::string operationsAndStorageUsageQuery(UsageService service) {
    const char* declarations = nullptr;
    const char* operations = nullptr;
    const char* storage = nullptr;
    switch (service.value()) {
        case UsageService::r2:
            // R2 is filtered by time with an exclusive end, KV and D1 below by day with an
            // inclusive end. The declarations have to list exactly the variables the two filters
            // use, since GraphQL refuses undeclared and unused ones.
            declarations = "$start: Time!, $end: Time!, $storageStart: Time!";
            operations =
                "r2OperationsAdaptiveGroups(limit: 10000, filter: { datetime_geq: $start, datetime_lt: $end "
                "}) "
                "{ sum { requests } dimensions { actionType } }";
            storage =
                "r2StorageAdaptiveGroups(limit: 10000, filter: { datetime_geq: $storageStart, datetime_lt: "
                "$end }) { max { payloadSize metadataSize } dimensions { bucketName datetime } }";
            break;
        case UsageService::kv:
            declarations = "$startDate: Date!, $endDate: Date!, $storageStartDate: Date!";
            operations =
                "kvOperationsAdaptiveGroups(limit: 10000, filter: { date_geq: $startDate, date_leq: $endDate "
                "}) "
                "{ sum { requests } dimensions { actionType } }";
            storage =
                "kvStorageAdaptiveGroups(limit: 10000, filter: { date_geq: $storageStartDate, date_leq: "
                "$endDate }) { max { byteCount } dimensions { namespaceId date } }";
            break;
        case UsageService::d1:
            declarations = "$startDate: Date!, $endDate: Date!, $storageStartDate: Date!";
            operations =
                "d1AnalyticsAdaptiveGroups(limit: 10000, filter: { date_geq: $startDate, date_leq: $endDate "
                "}) "
                "{ sum { rowsRead rowsWritten } }";
            storage =
                "d1StorageAdaptiveGroups(limit: 10000, filter: { date_geq: $storageStartDate, date_leq: "
                "$endDate }) { max { databaseSizeBytes } dimensions { databaseId date } }";
            break;
        default:
            throw std::invalid_argument("no operations and storage query for " +
                                        std::string(service.rawValue()));
    }
    std::string text = "query ";
    // Forms the operation name: a raw value of "r2" gives "R2Usage".
    text += upperCased(service.rawValue());
    text += "Usage($accountTag: string!, ";
    text += declarations;
    text += ") {\n  viewer { accounts(filter: { accountTag: $accountTag }) { operations: ";
    text += operations;
    text += " storage: ";
    text += storage;
    text += " } }\n}";
    return text;
}

// The three calls add to one counter, which is not reset here, so unreadableRows covers all lists
// together. A list that is absent altogether throws instead of being counted.
void from_json(const Json& json, DurableObjectsGroups& groups) {
    groups.invocations = readRows<AnalyticsGroup>(json, "invocations", groups.unreadableRows);
    groups.periodic = readRows<AnalyticsGroup>(json, "periodic", groups.unreadableRows);
    groups.storage = readRows<AnalyticsGroup>(json, "storage", groups.unreadableRows);
}

void from_json(const Json& json, BrowserRunGroups& groups) {
    groups.browserTime = readRows<AnalyticsGroup>(json, "browserTime", groups.unreadableRows);
    groups.requests = readRows<AnalyticsGroup>(json, "requests", groups.unreadableRows);
}

void from_json(const Json& json, StreamGroups& groups) {
    groups.delivered = readRows<AnalyticsGroup>(json, "delivered", groups.unreadableRows);
}

void from_json(const Json& json, OperationsAndStorageGroups& groups) {
    groups.operations = readRows<AnalyticsGroup>(json, "operations", groups.unreadableRows);
    groups.storage = readRows<AnalyticsGroup>(json, "storage", groups.unreadableRows);
}

void from_json(const Json& json, StorageUsage& usage) {
    usage.totalStorageMinutes = optionalMember<double>(json, "totalStorageMinutes");
    usage.totalStorageMinutesLimit = optionalMember<double>(json, "totalStorageMinutesLimit");
}

// Without an account both metrics are still returned, as 0, unlike the functions below that return
// an empty result. A row without one of the figures adds 0 for it.
MetricValues workersUsageValues(const ViewerAccounts<WorkersUsageAccount>& data) {
    double requests = 0;
    double cpuTimeUs = 0;
    if (!data.viewer.accounts.empty()) {
        for (const auto& group : data.viewer.accounts.front().workersInvocationsAdaptive) {
            requests += group.sum.requests.value_or(0);
            cpuTimeUs += group.sum.cpuTimeUs.value_or(0);
        }
    }
    // CPU time is scaled from microseconds to milliseconds: 2500000 becomes 2500.
    return {{"requests", requests}, {"cpuTime", cpuTimeUs / 1000}};
}

MetricValues durableObjectsValues(const ViewerAccounts<DurableObjectsGroups>& data) {
    if (data.viewer.accounts.empty()) return {};
    const auto& account = data.viewer.accounts.front();
    double hibernationRequests = 0;
    double otherRequests = 0;
    for (const auto& row : account.invocations) {
        // A row without a type compares unequal to "hibernation" and is therefore counted at the
        // full rate.
        if (row.dimension("type") == "hibernation") {
            hibernationRequests += row.sumValue("requests");
        } else {
            otherRequests += row.sumValue("requests");
        }
    }
    // Incoming WebSocket messages and hibernated requests are billed as one
    // request per 20.
    double websocketMessages = sumOf(account.periodic, "inboundWebsocketMsgCount");
    // With 100 hibernation requests, 300 messages and 50 other requests this gives (100 + 300) /
    // 20 + 50 = 70. The division is in floating point, so a part of 20 stays a fraction.
    return {{"requests", (hibernationRequests + websocketMessages) / 20 + otherRequests},
            {"duration", sumOf(account.periodic, "duration")},
            {"rowsRead", sumOf(account.periodic, "rowsRead")},
            {"rowsWritten", sumOf(account.periodic, "rowsWritten")},
            {"storage", latestStorageTotal(account.storage)}};
}

MetricValues browserRunValues(const ViewerAccounts<BrowserRunGroups>& data) {
    if (data.viewer.accounts.empty()) return {};
    const auto& account = data.viewer.accounts.front();
    // One job can appear in several rows, so its id is collected in a set: rows for jobs a, a and
    // b count as 2. Rows of other endpoints, and crawl rows with a missing or empty id, do not
    // count.
    std::set<std::string> crawlJobs;
    for (const auto& row : account.requests) {
        if (row.dimension("endpoint") != "crawl") continue;
        auto job = row.dimension("crawlJobId");
        if (job && !job->empty()) crawlJobs.insert(*job);
    }
    // The browser time is passed on in milliseconds, as the dataset reports it.
    return {{"browserTime", sumOf(account.browserTime, "totalSessionDurationMs")},
            {"crawlJobs", static_cast<double>(crawlJobs.size())}};
}

double streamDeliveredMinutes(const ViewerAccounts<StreamGroups>& data) {
    if (data.viewer.accounts.empty()) return 0;
    return sumOf(data.viewer.accounts.front().delivered, "minutesViewed");
}

MetricValues operationsAndStorageValues(UsageService service,
                                        const ViewerAccounts<OperationsAndStorageGroups>& data) {
    if (data.viewer.accounts.empty()) return {};
    const auto& account = data.viewer.accounts.front();
    // Just storage is present from the start. The other metrics are created at 0 by the first row
    // that adds to them, so without operation rows they are absent from the result, not 0.
    MetricValues values{{"storage", latestStorageTotal(account.storage)}};
    for (const auto& row : account.operations) {
        switch (service.value()) {
            case UsageService::r2:
                // An action type without a metric is skipped, and a missing one is looked up as
                // empty text. KV below differs: it gathers such rows under "other".
                if (auto metric = r2OperationMetric(row.dimension("actionType").value_or(""))) {
                    values[*metric] += row.sumValue("requests");
                }
                break;
            case UsageService::kv:
                values[kvMetric(row.dimension("actionType"))] += row.sumValue("requests");
                break;
            case UsageService::d1:
                values["rowsRead"] += row.sumValue("rowsRead");
                values["rowsWritten"] += row.sumValue("rowsWritten");
                break;
            default:
                break;
        }
    }
    return values;
}

// Builds the request body for counting events from the start of the period up to now, or up to the
// period's end once that has passed.
Json observabilityEventsQueryBody(const BillingPeriod& period, Date now) {
    auto milliseconds = [](Date date) {
        // Cuts off fractions of a millisecond (1.2345 s becomes 1234) and converts to an integer,
        // so that the JSON holds whole numbers.
        return static_cast<std::int64_t>(std::trunc(date.unixTime() * 1000));
    };
    Date to = now < period.end ? now : period.end;
    Json count = Json::object();
    count["operator"] = "count";
    Json timeframe = Json::object();
    timeframe["from"] = milliseconds(period.start);
    timeframe["to"] = milliseconds(to);
    Json parameters = Json::object();
    // Json::array makes this a list of one object for certain; with plain braces around a single
    // value, compilers may differ between a copy and a list.
    parameters["calculations"] = Json::array({count});
    Json body = Json::object();
    body["queryId"] = "tolvik-event-count";
    body["timeframe"] = timeframe;
    body["view"] = "calculations";
    body["parameters"] = parameters;
    return body;
}

}  // namespace tolvik
