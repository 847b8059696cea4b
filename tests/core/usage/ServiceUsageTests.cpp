/*
 * Drives fetchServiceUsage through an engine with a scripted transport and checks the finished
 * usage items: order, figure, quota, unit and period per service and plan. The main query goes
 * first, and its failure is the result of the whole fetch. For Workers, build minutes and, on
 * Free, observability events follow as extras, whose failure costs only their own item. The
 * helpers script the answers, run the fetch to its end and turn a stored error back into an
 * exception. Tests that need a different answer script it after scriptWorkers, so that it replaces
 * the default one.
 */
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "TolvikCore/Async/StartedTask.h"
#include "TolvikCore/Cloudflare/CloudflareError.h"
#include "TolvikCore/Engine/MonitorEngine.h"
#include "TolvikCore/Usage/AnalyticsQueries.h"
#include "TolvikCore/Usage/BillingPeriod.h"
#include "TolvikCore/Usage/UsageItem.h"
#include "core/usage/AnalyticsTestSupport.h"
#include "support/EngineFixture.h"
#include "support/EngineSeed.h"

namespace tolvik {
namespace {

using namespace testing::analytics;
using testing::EngineFixture;
using testing::seed;

// month and day are derived from now and must follow it. The build fixtures depend on this moment
// as well: the Build still running has lasted 4 minutes by now, so another time would change the
// expected total.
const Date now = Date::fromUTC(2026, 3, 15, 10, 30, 20.5);
const BillingPeriod month = BillingPeriod::month(now);
const BillingPeriod day = BillingPeriod::day(now);
// One builds request is sent per tag, so these two tags account for the count of 2 in the tests
// below.
const std::vector<std::string> tags{"tag-api", "tag-site"};
// tag-api: 3 min finished + 4 min still running (one Build of February not
// counted); tag-site: 1.5 min + a Build that stopped before it started.
constexpr double fixtureBuildMinutes = 8.5;

// Tests fill this by position, so the order of the fields matters. A field left out takes its
// default, whereas an explicit {} for the tags means no tags at all.
struct Fetch {
    UsageService service;
    WorkersPlan plan = WorkersPlan::paid;
    std::vector<std::string> buildScriptTags = tags;
    std::set<std::string> hidden = {};
};

// The items of a fetch that read everything it asked for.
std::vector<UsageItem> fetch(EngineFixture& f, Fetch request) {
    // Runs the fetch to completion, so it cannot be used where a request is held back; that test
    // starts the task itself.
    auto result =
        f.run(seed(f.engine).fetchServiceUsage(request.service, seed(f.engine).api(), accountID, accessToken,
                                               request.plan, request.buildScriptTags, request.hidden, now));
    EXPECT_EQ(result.service, request.service);
    // The error is stored in the result, not thrown by the fetch. Rethrowing it lets a test catch
    // the original type, and the check is needed because a null exception_ptr must not be
    // rethrown. A dropped extra sets no error and passes through here.
    if (result.error) std::rethrow_exception(result.error);
    return result.items.value_or(std::vector<UsageItem>{});
}

// Keeps the order of the items, so comparing the ids checks the order as well as the selection.
std::vector<std::string> idsOf(const std::vector<UsageItem>& items) {
    std::vector<std::string> ids;
    for (const auto& item : items) ids.push_back(item.id());
    return ids;
}

// Returns a reference into the given vector, which has to outlive it; do not pass a temporary and
// keep the result. A missing item throws and so fails the test.
const UsageItem& itemWithID(const std::vector<UsageItem>& items, const std::string& id) {
    for (const auto& item : items) {
        if (item.id() == id) return item;
    }
    throw std::out_of_range("no item " + id);
}

// Scripts all four endpoints a Workers fetch can use, even those a plan or a hidden set leaves
// out. That way a request count of 0 shows that the fetch chose not to ask.
void scriptWorkers(EngineFixture& f) {
    f.transport->respond("POST", graphQLURL(), fixtureAnswer("graphql-workers-usage.json"));
    f.transport->respond("GET", buildsURL("tag-api"), fixtureAnswer("usage-builds-api.json"));
    f.transport->respond("GET", buildsURL("tag-site"), fixtureAnswer("usage-builds-site.json"));
    f.transport->respond("POST", telemetryURL(), fixtureAnswer("telemetry-event-count.json"));
}

TEST(ServiceUsageTest, WorkersOnThePaidPlan) {
    EngineFixture f;
    scriptWorkers(f);
    // The Paid items all cover the month, and the build quota is 6000 minutes against 3000 on
    // Free.
    auto items = fetch(f, {UsageService::workers, WorkersPlan::paid});
    EXPECT_EQ(
        items,
        (std::vector<UsageItem>{
            {UsageService::workers, "requests", 45000, 10'000'000, true, UsageUnit::count, month, 3e-7},
            {UsageService::workers, "cpuTime", 1500, 30'000'000, true, UsageUnit::milliseconds, month, 2e-8},
            {UsageService::workers, "buildMinutes", fixtureBuildMinutes, 6000, true, UsageUnit::minutes,
             month, 0.005},
        }));
    EXPECT_EQ(f.transport->requestCount("POST", telemetryURL()), 0u)
        << "observability is counted on Free only";
    // The Workers query asks for the month on Paid.
    EXPECT_EQ(bodyOf(f.transport->requests("POST", graphQLURL()).at(0))["variables"]["start"],
              "2026-03-01T00:00:00Z");
}

TEST(ServiceUsageTest, WorkersOnTheFreePlan) {
    EngineFixture f;
    scriptWorkers(f);
    // The same GraphQL answer gives no cpuTime item on Free, although Paid shows 1500 from it. Two
    // periods are mixed in one list, so the period belongs to the item and not to the fetch.
    auto items = fetch(f, {UsageService::workers, WorkersPlan::free});
    // Requests and events count per UTC day; build minutes by month.
    EXPECT_EQ(
        items,
        (std::vector<UsageItem>{
            {UsageService::workers, "requests", 45000, 100'000, false, UsageUnit::count, day, std::nullopt},
            {UsageService::workers, "buildMinutes", fixtureBuildMinutes, 3000, false, UsageUnit::minutes,
             month, std::nullopt},
            {UsageService::workers, "observabilityEvents", 7, 200'000, false, UsageUnit::count, day,
             std::nullopt},
        }));
    // The main query starts at midnight UTC of the current day, while the build minutes in the
    // same fetch still go back to March 1.
    EXPECT_EQ(bodyOf(f.transport->requests("POST", graphQLURL()).at(0))["variables"]["start"],
              "2026-03-15T00:00:00Z");
    EXPECT_EQ(bodyOf(f.transport->requests("POST", telemetryURL()).at(0)),
              observabilityEventsQueryBody(day, now));
}

TEST(ServiceUsageTest, AWorkersAnswerWithoutTheAccountCountsZero) {
    EngineFixture f;
    scriptWorkers(f);
    // Replaces the GraphQL answer set by scriptWorkers, so it has to come after that call.
    f.transport->respond("POST", graphQLURL(), fixtureAnswer("graphql-empty-accounts.json"));
    // Hiding the build minutes leaves just the two items that the main query feeds. They are
    // present with 0 rather than missing.
    auto items = fetch(f, {UsageService::workers, WorkersPlan::paid, tags, {"workers.buildMinutes"}});
    EXPECT_EQ(idsOf(items), (std::vector<std::string>{"workers.requests", "workers.cpuTime"}));
    EXPECT_EQ(items.at(0).used, 0);
    EXPECT_EQ(items.at(1).used, 0);
}

TEST(ServiceUsageTest, HiddenExtrasCostNoRequests) {
    struct Case {
        std::string name;
        std::set<std::string> hidden;
        std::vector<std::string> ids;
        std::size_t buildRequests;
        std::size_t telemetryRequests;
    };
    // The run uses Free because only that plan has both extras. With two tags, visible build
    // minutes cost 2 requests and visible events 1. Hiding requests removes nothing, since the
    // figure comes from the main query, which is sent anyway.
    for (const auto& c : {
             Case{"build minutes hidden",
                  {"workers.buildMinutes"},
                  {"workers.requests", "workers.observabilityEvents"},
                  0,
                  1},
             Case{"events hidden",
                  {"workers.observabilityEvents"},
                  {"workers.requests", "workers.buildMinutes"},
                  2,
                  0},
             Case{"a main metric hidden changes nothing here",
                  {"workers.requests"},
                  {"workers.requests", "workers.buildMinutes", "workers.observabilityEvents"},
                  2,
                  1},
         }) {
        EngineFixture f;
        scriptWorkers(f);
        auto items = fetch(f, {UsageService::workers, WorkersPlan::free, tags, c.hidden});
        EXPECT_EQ(idsOf(items), c.ids) << c.name;
        EXPECT_EQ(f.transport->requestCount("GET", buildsURL("tag-api")) +
                      f.transport->requestCount("GET", buildsURL("tag-site")),
                  c.buildRequests)
            << c.name;
        EXPECT_EQ(f.transport->requestCount("POST", telemetryURL()), c.telemetryRequests) << c.name;
        // The main figure must be the same whichever extra is left out.
        EXPECT_EQ(itemWithID(items, "workers.requests").used, 45000) << c.name;
    }
}

TEST(ServiceUsageTest, BuildMinutesWithoutTagsOrWithoutBuilds) {
    EngineFixture f;
    scriptWorkers(f);
    // The explicit {} replaces the default tags. With nothing to ask for, the item still appears,
    // with 0 and without a request.
    auto noTags = fetch(f, {UsageService::workers, WorkersPlan::paid, {}});
    EXPECT_EQ(itemWithID(noTags, "workers.buildMinutes").used, 0);
    // Has to be checked before the next fetch, which does send a request to this URL.
    EXPECT_TRUE(f.transport->requests("GET", buildsURL("tag-api")).empty());

    // An account without Workers Builds answers 404: that Worker counts 0.
    f.transport->respond("GET", buildsURL("tag-api"), ScriptedTransport::errorEnvelope(404, {"Not found"}));
    auto noBuilds = fetch(f, {UsageService::workers, WorkersPlan::paid});
    // The 7 minutes of tag-api drop out of 8.5, and the 1.5 of tag-site remain. A 404 is an answer
    // that counts as zero, not a failure, so the item is kept.
    EXPECT_DOUBLE_EQ(itemWithID(noBuilds, "workers.buildMinutes").used, 1.5);
}

TEST(ServiceUsageTest, AFailingExtraDropsOnlyItsItem) {
    struct Case {
        std::string name;
        std::string method;
        std::string url;
        std::vector<std::string> ids;
    };
    // When one of two tags fails, the whole build item goes. The 7 minutes already known for
    // tag-api are not shown, because a partial sum would look like a complete one.
    for (const auto& c : {
             Case{"one Worker's builds request fails",
                  "GET",
                  buildsURL("tag-site"),
                  {"workers.requests", "workers.observabilityEvents"}},
             Case{"the observability query fails",
                  "POST",
                  telemetryURL(),
                  {"workers.requests", "workers.buildMinutes"}},
         }) {
        EngineFixture f;
        scriptWorkers(f);
        // A plain runtime_error instead of a CloudflareError: an extra has to absorb any such
        // exception, not just errors reported by the API.
        f.transport->fail(c.method, c.url, std::runtime_error("The network connection was lost."));
        std::vector<UsageItem> items;
        // If the fetch throws, items stays empty and the next check fails too, with the name of
        // the case.
        EXPECT_NO_THROW(items = fetch(f, {UsageService::workers, WorkersPlan::free})) << c.name;
        EXPECT_EQ(idsOf(items), c.ids) << c.name;
    }

    // An error envelope from the builds endpoint other than 403/404 is a failure too.
    EngineFixture f;
    scriptWorkers(f);
    // Compare the 404 above: that status counts as 0 minutes, while a 500 leaves the total unknown
    // and removes the item.
    f.transport->respond("GET", buildsURL("tag-api"),
                         ScriptedTransport::errorEnvelope(500, {"Internal error"}));
    EXPECT_EQ(idsOf(fetch(f, {UsageService::workers, WorkersPlan::paid})),
              (std::vector<std::string>{"workers.requests", "workers.cpuTime"}));
}

TEST(ServiceUsageTest, BuildRequestsRunTogetherAndTheFirstFailureEndsTheCount) {
    EngineFixture f;
    scriptWorkers(f);
    // Both answers are held before the fetch starts, so neither builds request can finish early
    // and hide whether they overlap.
    auto api = f.transport->hold("GET", buildsURL("tag-api"));
    auto site = f.transport->hold("GET", buildsURL("tag-site"));
    auto started =
        f.start(seed(f.engine).fetchServiceUsage(UsageService::workers, seed(f.engine).api(), accountID,
                                                 accessToken, WorkersPlan::paid, tags, {}, now));
    // The main query has already been answered at this point; only the two builds requests are
    // waiting. Sent one after the other, they would give 1 here.
    EXPECT_EQ(f.transport->inFlight(), 2u) << "one request per tag, at the same time";

    site->fail(CloudflareError::transport("timed out"));
    // Running until idle lets the failure travel as far as it can. If the fetch is still not done
    // afterwards, it is really waiting for tag-api and not just for its turn.
    f.executor.runUntilIdle();
    // The other child is cancelled, but its request is in flight and is
    // awaited before the fetch goes on.
    EXPECT_FALSE(started.isDone());
    api->release();
    f.executor.runUntilIdle();
    // An ASSERT, because the result is read next and exists only once the task is done.
    ASSERT_TRUE(started.isDone());
    // The late end of tag-api does not bring the item back: the first failure has already decided
    // the count.
    EXPECT_EQ(idsOf(started.result().items.value()),
              (std::vector<std::string>{"workers.requests", "workers.cpuTime"}));
}

TEST(ServiceUsageTest, TheMainQueryFailureIsThrownUnchanged) {
    struct Case {
        UsageService service;
        HTTPResponse answer;
        CloudflareError expected;
    };
    for (const auto& c : {
             // A GraphQL error can arrive with HTTP status 200. It is still an API error and keeps
             // that status together with the message.
             Case{UsageService::workers,
                  ScriptedTransport::text(200, R"({"data":null,"errors":[{"message":"unknown field"}]})"),
                  CloudflareError::api(200, {"unknown field"})},
             Case{UsageService::kv, fixtureAnswer("graphql-budget-exhausted.json"),
                  CloudflareError::analyticsRateLimited()},
             Case{UsageService::d1, ScriptedTransport::text(200, "not json"), CloudflareError::decoding("")},
         }) {
        EngineFixture f;
        scriptWorkers(f);
        // Set after scriptWorkers so that only the main query fails, while the builds endpoints
        // would answer normally.
        f.transport->respond("POST", graphQLURL(), c.answer);
        try {
            fetch(f, {c.service, WorkersPlan::paid});
            ADD_FAILURE() << c.service.rawValue() << ": no error";
        } catch (const CloudflareError& error) {
            // Only the kind is compared for a decoding error, since its text describes the parsing
            // problem; the other errors must match in full.
            if (c.expected.is(CloudflareError::Kind::decoding)) {
                EXPECT_TRUE(error.is(CloudflareError::Kind::decoding)) << error.description();
            } else {
                EXPECT_EQ(error, c.expected) << c.service.rawValue() << ": " << error.description();
            }
        }
        // Says most in the Workers case: the extras are not started once the main query has
        // failed. KV and D1 have no build minutes to ask for.
        EXPECT_EQ(f.transport->requestCount("GET", buildsURL("tag-api")), 0u) << c.service.rawValue();
    }
}

TEST(ServiceUsageTest, ItemsOfTheOtherServices) {
    struct Case {
        UsageService service;
        WorkersPlan plan;
        std::string fixture;
        std::vector<UsageItem> expected;
    };
    // Scripted answers do not depend on the period asked for, so Browser Run shows 65500 on both
    // plans while period and quota differ. Not every measured metric becomes an item: KV's other
    // count has none, and crawlJobs is listed on Free only.
    const std::vector<Case> cases{
        // R2 bills by month on both plans.
        {UsageService::r2,
         WorkersPlan::free,
         "graphql-r2-usage.json",
         {{UsageService::r2, "classA", 125, 1'000'000, true, UsageUnit::count, month, 4.5e-6},
          {UsageService::r2, "classB", 918, 10'000'000, true, UsageUnit::count, month, 3.6e-7},
          {UsageService::r2, "storage", 5356, 10'000'000'000.0, true, UsageUnit::bytes, month, 1.5e-11}}},
        {UsageService::kv,
         WorkersPlan::free,
         "graphql-kv-usage.json",
         {{UsageService::kv, "reads", 520, 100'000, false, UsageUnit::count, day, std::nullopt},
          {UsageService::kv, "writes", 40, 1'000, false, UsageUnit::count, day, std::nullopt},
          {UsageService::kv, "deletes", 2, 1'000, false, UsageUnit::count, day, std::nullopt},
          {UsageService::kv, "lists", 9, 1'000, false, UsageUnit::count, day, std::nullopt},
          {UsageService::kv, "storage", 4096, 1'000'000'000.0, false, UsageUnit::bytes, day, std::nullopt}}},
        {UsageService::d1,
         WorkersPlan::paid,
         "graphql-d1-usage.json",
         {{UsageService::d1, "rowsRead", 52000, 25'000'000'000.0, true, UsageUnit::count, month, 1e-9},
          {UsageService::d1, "rowsWritten", 0, 50'000'000, true, UsageUnit::count, month, 1e-6},
          {UsageService::d1, "storage", 73728, 5'000'000'000.0, true, UsageUnit::bytes, month, 7.5e-10}}},
        // No rowsWritten in the answer: the item is there with 0.
        {UsageService::durableObjects,
         WorkersPlan::free,
         "graphql-durable-objects-usage.json",
         {{UsageService::durableObjects, "requests", 100, 100'000, false, UsageUnit::count, day,
           std::nullopt},
          {UsageService::durableObjects, "duration", 12.5, 13'000, false, UsageUnit::gigabyteSeconds, day,
           std::nullopt},
          {UsageService::durableObjects, "rowsRead", 4000, 5'000'000, false, UsageUnit::count, day,
           std::nullopt},
          {UsageService::durableObjects, "rowsWritten", 0, 100'000, false, UsageUnit::count, day,
           std::nullopt},
          {UsageService::durableObjects, "storage", 2200, 5'000'000'000.0, false, UsageUnit::bytes, day,
           std::nullopt}}},
        {UsageService::browserRun,
         WorkersPlan::free,
         "graphql-browser-run-usage.json",
         {{UsageService::browserRun, "browserTime", 65500, 600'000, false, UsageUnit::milliseconds, day,
           std::nullopt},
          {UsageService::browserRun, "crawlJobs", 2, 5, false, UsageUnit::count, day, std::nullopt}}},
        {UsageService::browserRun,
         WorkersPlan::paid,
         "graphql-browser-run-usage.json",
         {{UsageService::browserRun, "browserTime", 65500, 36'000'000, true, UsageUnit::milliseconds, month,
           2.5e-8}}},
        // An answer without the account: every table metric with 0.
        {UsageService::r2,
         WorkersPlan::paid,
         "graphql-empty-accounts.json",
         {{UsageService::r2, "classA", 0, 1'000'000, true, UsageUnit::count, month, 4.5e-6},
          {UsageService::r2, "classB", 0, 10'000'000, true, UsageUnit::count, month, 3.6e-7},
          {UsageService::r2, "storage", 0, 10'000'000'000.0, true, UsageUnit::bytes, month, 1.5e-11}}},
    };
    // A new fixture per case starts with an empty request list, so the count of 1 below covers
    // this fetch alone.
    for (const auto& c : cases) {
        EngineFixture f;
        f.transport->respond("POST", graphQLURL(), fixtureAnswer(c.fixture));
        EXPECT_EQ(fetch(f, {c.service, c.plan}), c.expected)
            << c.service.rawValue() << " on " << (c.plan == WorkersPlan::paid ? "Paid" : "Free");
        EXPECT_EQ(f.transport->requests().size(), 1u) << c.service.rawValue();
    }
}

TEST(ServiceUsageTest, StreamTakesItsStorageLimitFromTheAnswer) {
    // Stream gives the same items on either plan. The storage quota of 1000 is the limit from the
    // storage answer, and delivered minutes have no quota.
    for (auto plan : {WorkersPlan::free, WorkersPlan::paid}) {
        EngineFixture f;
        f.transport->respond("GET", streamStorageURL(), fixtureAnswer("stream-storage-usage.json"));
        f.transport->respond("POST", graphQLURL(), fixtureAnswer("graphql-stream-usage.json"));
        EXPECT_EQ(fetch(f, {UsageService::stream, plan}),
                  (std::vector<UsageItem>{
                      {UsageService::stream, "storage", 420.5, 1000, false, UsageUnit::minutes, month,
                       std::nullopt},
                      {UsageService::stream, "minutesDelivered", 400, std::nullopt, true, UsageUnit::minutes,
                       month, std::nullopt},
                  }));
    }

    // Storage hidden: no storage request, the item stays with 0 and no quota.
    EngineFixture f;
    f.transport->respond("POST", graphQLURL(), fixtureAnswer("graphql-stream-usage.json"));
    // Unlike hidden build minutes of Workers, hidden storage keeps its item. With no answer to
    // take a limit from, the quota is absent, which is not the same as a quota of 0.
    auto items = fetch(f, {UsageService::stream, WorkersPlan::paid, tags, {"stream.storage"}});
    EXPECT_EQ(itemWithID(items, "stream.storage").used, 0);
    EXPECT_FALSE(itemWithID(items, "stream.storage").quota);
    EXPECT_EQ(f.transport->requestCount("GET", streamStorageURL()), 0u);
}

}  // namespace
}  // namespace tolvik
