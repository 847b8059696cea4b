/*
 * Pins what is sent to the analytics endpoints and the arithmetic done on what comes back. On the
 * sending side these are the query texts, their variables and the body of the observability count;
 * on the receiving side, the storage total and the build minutes. Periods include their start and
 * exclude their end, and much of the file checks that boundary. Dates are fixed and the current
 * time is passed in as an argument, so expected values are plain literals.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TolvikCore/Support/Date.h"
#include "TolvikCore/Support/Json.h"
#include "TolvikCore/Support/Text.h"
#include "TolvikCore/Usage/AnalyticsGroup.h"
#include "TolvikCore/Usage/AnalyticsQueries.h"
#include "TolvikCore/Usage/BillingPeriod.h"
#include "TolvikCore/Usage/BuildMinutes.h"
#include "TolvikCore/Workers/Build.h"

namespace tolvik {
namespace {

TEST(QueriesDocumentTest, DocumentsHaveTheirExactShape) {
    struct Case {
        std::string name;
        std::string text;
        std::size_t length;
        std::size_t lines;
        std::string firstLine;
    };
    // Length and line count catch stray edits that the first line would not show, so changing a
    // query means updating its numbers here too. R2, KV and D1 share one builder and its
    // three-line layout, but R2 takes its bounds as times while KV and D1 take dates.
    const std::vector<Case> cases{
        {"Workers", workersUsageQuery(), 290, 9,
         "query WorkersUsage($accountTag: string!, $start: Time!, $end: Time!) {"},
        {"Durable Objects", durableObjectsUsageQuery(), 718, 9,
         "query DurableObjectsUsage($accountTag: string!, $start: Time!, $end: Time!, $endDate: Date!, "
         "$storageStartDate: Date!) {"},
        {"Browser Run", browserRunUsageQuery(), 472, 8,
         "query BrowserRunUsage($accountTag: string!, $start: Time!, $end: Time!) {"},
        {"Stream", streamUsageQuery(), 288, 7,
         "query StreamUsage($accountTag: string!, $start: Time!, $end: Time!) {"},
        {"R2", operationsAndStorageUsageQuery(UsageService::r2), 484, 3,
         "query R2Usage($accountTag: string!, $start: Time!, $end: Time!, $storageStart: Time!) {"},
        {"KV", operationsAndStorageUsageQuery(UsageService::kv), 480, 3,
         "query KVUsage($accountTag: string!, $startDate: Date!, $endDate: Date!, $storageStartDate: Date!) "
         "{"},
        {"D1", operationsAndStorageUsageQuery(UsageService::d1), 472, 3,
         "query D1Usage($accountTag: string!, $startDate: Date!, $endDate: Date!, $storageStartDate: Date!) "
         "{"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.text.size(), c.length) << c.name;
        auto parts = split(c.text, '\n');
        EXPECT_EQ(parts.size(), c.lines) << c.name;
        EXPECT_EQ(parts.front(), c.firstLine) << c.name;
        EXPECT_EQ(parts.back(), "}") << c.name << ": no final line feed";
        // The account goes in as a variable; the text never names one.
        EXPECT_NE(c.text.find("accounts(filter: { accountTag: $accountTag })"), std::string::npos) << c.name;
    }

    EXPECT_EQ(workersUsageQuery(),
              "query WorkersUsage($accountTag: string!, $start: Time!, $end: Time!) {\n"
              "  viewer {\n"
              "    accounts(filter: { accountTag: $accountTag }) {\n"
              "      workersInvocationsAdaptive(limit: 10000, filter: { datetime_geq: $start, datetime_lt: "
              "$end }) {\n"
              "        sum { requests cpuTimeUs }\n"
              "      }\n"
              "    }\n"
              "  }\n"
              "}");
    // Index 1 is the middle one of the three lines. The aliases "operations" and "storage" in it
    // are the keys the decoder expects in an account, so renaming one here makes the answers
    // unreadable.
    EXPECT_EQ(
        split(operationsAndStorageUsageQuery(UsageService::d1), '\n')[1],
        "  viewer { accounts(filter: { accountTag: $accountTag }) { operations: d1AnalyticsAdaptiveGroups("
        "limit: 10000, filter: { date_geq: $startDate, date_leq: $endDate }) { sum { rowsRead rowsWritten } "
        "} "
        "storage: d1StorageAdaptiveGroups(limit: 10000, filter: { date_geq: $storageStartDate, date_leq: "
        "$endDate }) { max { databaseSizeBytes } dimensions { databaseId date } } } }");

    // Workers has no operations and storage pair, so asking this builder for it is a caller's
    // mistake and throws instead of producing an empty query.
    EXPECT_THROW(operationsAndStorageUsageQuery(UsageService::workers), std::invalid_argument);
}

TEST(QueriesDocumentTest, VariablesCoverThePeriodUpToNow) {
    struct Case {
        std::string name;
        BillingPeriod period;
        Date now;
        AnalyticsVariables expected;
    };
    const Date midMonth = Date::fromUTC(2026, 3, 15, 10, 30, 20.75);
    // The end is now plus one second, cut to whole seconds and capped at the period's end:
    // 10:30:20.75 gives 10:30:21. As the query compares with "less than", the current second is
    // still included. At 23:59:59.5 the sum falls into the next day, and the cap makes it
    // midnight. The end date is compared with "less or equal", so it must be the last day inside
    // the period: the 15th, although the end time reads the 16th.
    const std::vector<Case> cases{
        {"middle of a month: up to now plus one second, in whole seconds",
         BillingPeriod::month(midMonth),
         midMonth,
         {{"accountTag", "acc-1"},
          {"start", "2026-03-01T00:00:00Z"},
          {"end", "2026-03-15T10:30:21Z"},
          {"startDate", "2026-03-01"},
          {"endDate", "2026-03-15"}}},
        {"a day that ended before now: the period's end and the day before it",
         BillingPeriod::day(Date::fromUTC(2026, 3, 14, 8)),
         midMonth,
         {{"accountTag", "acc-1"},
          {"start", "2026-03-14T00:00:00Z"},
          {"end", "2026-03-15T00:00:00Z"},
          {"startDate", "2026-03-14"},
          {"endDate", "2026-03-14"}}},
        {"the last half second of a day",
         BillingPeriod::day(Date::fromUTC(2026, 3, 15)),
         Date::fromUTC(2026, 3, 15, 23, 59, 59.5),
         {{"accountTag", "acc-1"},
          {"start", "2026-03-15T00:00:00Z"},
          {"end", "2026-03-16T00:00:00Z"},
          {"startDate", "2026-03-15"},
          {"endDate", "2026-03-15"}}},
        {"the first second of a month",
         BillingPeriod::month(Date::fromUTC(2026, 4, 1)),
         Date::fromUTC(2026, 4, 1, 0, 0, 0.2),
         {{"accountTag", "acc-1"},
          {"start", "2026-04-01T00:00:00Z"},
          {"end", "2026-04-01T00:00:01Z"},
          {"startDate", "2026-04-01"},
          {"endDate", "2026-04-01"}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(usageQueryVariables("acc-1", c.period, c.now), c.expected) << c.name;
    }

    // Fractions are dropped, never rounded up into the next second or day.
    EXPECT_EQ(analyticsDateTime(Date::fromUTC(2026, 3, 15, 23, 59, 59.9999)), "2026-03-15T23:59:59Z");
    EXPECT_EQ(analyticsDate(Date::fromUTC(2026, 3, 15, 23, 59, 59.9999)), "2026-03-15");
}

// Builds a row with one max value and no sum. The dimensions tell latestStorageTotal which object
// the row belongs to and how recent it is; rows for R2 pass a different key for the value.
AnalyticsGroup storageRow(double amount, std::map<std::string, std::string> dimensions,
                          std::string maxKey = "byteCount") {
    return AnalyticsGroup{std::nullopt, std::map<std::string, double>{{maxKey, amount}},
                          std::move(dimensions)};
}

TEST(QueriesDocumentTest, LatestStorageTakesTheNewestRowOfEachObject) {
    struct Case {
        std::string name;
        std::vector<AnalyticsGroup> rows;
        double total;
    };
    // Written out by hand because it needs two max values in one row, which the helper cannot
    // build.
    AnalyticsGroup r2Row{
        std::nullopt, std::map<std::string, double>{{"payloadSize", 5000}, {"metadataSize", 100}},
        std::map<std::string, std::string>{{"bucketName", "photos"}, {"datetime", "2026-03-15T09:00:00Z"}}};
    // In the first full case the newest rows hold 30 for ns-a and 7 for ns-b, so the total is 37
    // whatever the order of the rows. For R2, all max values of the chosen row are added: 5000 +
    // 100 for photos plus 256 for backups gives 5356, and the older 4000 is left out.
    const std::vector<Case> cases{
        {"no rows", {}, 0},
        {"two namespaces over three days, out of order",
         {storageRow(10, {{"namespaceId", "ns-a"}, {"date", "2026-03-13"}}),
          storageRow(30, {{"namespaceId", "ns-a"}, {"date", "2026-03-15"}}),
          storageRow(20, {{"namespaceId", "ns-a"}, {"date", "2026-03-14"}}),
          storageRow(5, {{"namespaceId", "ns-b"}, {"date", "2026-03-14"}}),
          storageRow(7, {{"namespaceId", "ns-b"}, {"date", "2026-03-15"}}),
          storageRow(6, {{"namespaceId", "ns-b"}, {"date", "2026-03-13"}})},
         37},
        {"two rows of one namespace on one date: the first counts",
         {storageRow(40, {{"namespaceId", "ns-a"}, {"date", "2026-03-15"}}),
          storageRow(99, {{"namespaceId", "ns-a"}, {"date", "2026-03-15"}})},
         40},
        {"R2: payload and metadata of the newest hour per bucket",
         {storageRow(4000, {{"bucketName", "photos"}, {"datetime", "2026-03-14T22:00:00Z"}}, "payloadSize"),
          r2Row,
          storageRow(256, {{"bucketName", "backups"}, {"datetime", "2026-03-15T08:00:00Z"}}, "payloadSize")},
         5356},
        {"a date wins over a datetime, which then names the series",
         {storageRow(1, {{"namespaceId", "ns-a"}, {"date", "2026-03-15"}, {"datetime", "t1"}}),
          storageRow(2, {{"namespaceId", "ns-a"}, {"date", "2026-03-15"}, {"datetime", "t2"}})},
         3},
        {"rows without dimensions or max",
         {AnalyticsGroup{}, storageRow(8, {}), storageRow(9, {{"date", "2026-03-16"}})},
         9},
    };
    // In the datetime case, t1 and t2 become part of the object's key once a date is present, so
    // two series add up to 3. In the last case no row names an object, so all three form one
    // series; the dated row is the newest and only its 9 counts.
    for (const auto& c : cases) EXPECT_EQ(latestStorageTotal(c.rows), c.total) << c.name;
}

TEST(QueriesDocumentTest, ObservabilityQueryBodyCountsFromThePeriodStartToNow) {
    BillingPeriod day = BillingPeriod::day(Date::fromUTC(2026, 3, 15));
    // The fraction .7569 is cut to 756 milliseconds, not rounded to 757. Unlike the query
    // variables, the end is now itself, with no extra second.
    Json body = observabilityEventsQueryBody(day, Date::fromUTC(2026, 3, 15, 10, 30, 20.7569));
    EXPECT_EQ(body, parseJson(R"({"queryId":"tolvik-event-count",
        "timeframe":{"from":1773532800000,"to":1773570620756},
        "view":"calculations","parameters":{"calculations":[{"operator":"count"}]}})"));
    // Checked separately because JSON numbers can compare equal even if one is stored as floating
    // point.
    EXPECT_TRUE(body["timeframe"]["to"].is_number_integer());

    // A period that has ended counts up to its end.
    Json ended = observabilityEventsQueryBody(BillingPeriod::day(Date::fromUTC(2026, 3, 14)),
                                              Date::fromUTC(2026, 3, 15, 10));
    // The end of the 14th is the same instant as the start of the 15th, hence the same number as
    // "from" above.
    EXPECT_EQ(ended["timeframe"]["to"], 1773532800000);
}

// Start and stop may be empty, which stands for a build that has not started or has not finished.
Build buildAt(Date created, std::optional<Date> started, std::optional<Date> stopped) {
    Build build;
    build.id = "b";
    build.createdOn = created;
    build.startedOn = started;
    build.stoppedOn = stopped;
    return build;
}

TEST(QueriesDocumentTest, BuildMinutesCountBuildsCreatedThisMonth) {
    const Date now = Date::fromUTC(2026, 3, 15, 10);
    const BillingPeriod month = BillingPeriod::month(now);
    struct Case {
        std::string name;
        Build build;
        double minutes;
    };
    // The creation time decides which month a build belongs to, so the first case counts nothing
    // although it ran for five minutes in March. Minutes run from the start, not the creation:
    // 9:01 to 9:04 gives 3. With no start, creation takes its place, and 240 - 60 = 180 seconds
    // gives 3 as well. A build created exactly at the month's end is already outside.
    const std::vector<Case> cases{
        {"created last month, stopped this month",
         buildAt(Date::fromUTC(2026, 2, 28, 23, 58), Date::fromUTC(2026, 2, 28, 23, 59),
                 Date::fromUTC(2026, 3, 1, 0, 5)),
         0},
        {"finished this month",
         buildAt(Date::fromUTC(2026, 3, 2, 9), Date::fromUTC(2026, 3, 2, 9, 1),
                 Date::fromUTC(2026, 3, 2, 9, 4)),
         3},
        {"created at the first instant of the month", buildAt(month.start, month.start, month.start + 90),
         1.5},
        {"still running counts up to now", buildAt(now - 600, now - 300, std::nullopt), 5},
        {"without a start counts from its creation", buildAt(now - 240, std::nullopt, now - 60), 3},
        {"stopped before it started counts nothing",
         buildAt(Date::fromUTC(2026, 3, 3), Date::fromUTC(2026, 3, 3, 0, 10),
                 Date::fromUTC(2026, 3, 3, 0, 5)),
         0},
        {"created at the end of the month belongs to the next", buildAt(month.end, month.end, month.end + 60),
         0},
    };
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(buildMinutes({c.build}, month, now), c.minutes) << c.name;
    }
    std::vector<Build> all;
    for (const auto& c : cases) all.push_back(c.build);
    // 3 + 1.5 + 5 + 3 = 12.5. The build that stopped five minutes before it started is held at 0
    // on its own; if its negative time went into the sum, the total would be 7.5.
    EXPECT_DOUBLE_EQ(buildMinutes(all, month, now), 12.5);
}

}  // namespace
}  // namespace tolvik
