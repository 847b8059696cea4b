/*
 * Runs the usage queries against a scripted transport and checks both sides: the figures an answer
 * is reduced to, and the requests sent to get it. A test scripts answers by method and URL, runs a
 * query through the client and then reads the recorded requests, so the scripting has to come
 * before the run. The clock and the periods are fixed, which makes the dates in the sent variables
 * exact. Query texts and shared variables are compared with the output of the functions that build
 * them, while figures and storage dates are written out.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "TolvikCore/Cloudflare/CloudflareError.h"
#include "TolvikCore/Usage/AnalyticsQueries.h"
#include "TolvikCore/Usage/BillingPeriod.h"
#include "TolvikCore/Usage/MonitorEngineUsageQueries.h"
#include "core/usage/AnalyticsTestSupport.h"

namespace tolvik {
namespace {

using namespace testing::analytics;
using Values = MetricValues;
using testing::EngineFixture;

// month and day are built from now, so the three must stay in this order. The half second matters
// below: storageStart is this moment minus two days, written in whole seconds.
const Date now = Date::fromUTC(2026, 3, 15, 10, 30, 20.5);
const BillingPeriod month = BillingPeriod::month(now);
const BillingPeriod day = BillingPeriod::day(now);

// The index counts only POSTs to the GraphQL URL, in the order sent. at() throws when there are
// fewer, so a query that sent nothing fails the test here.
Json sentVariables(const ScriptedClient& client, std::size_t index = 0) {
    return bodyOf(client.transport->requests("POST", graphQLURL()).at(index))["variables"];
}

// The shared part comes from usageQueryVariables, so the tests check that a query passes it on
// unchanged. Tests of queries with storage add their dates as literals.
Json baseVariables(const BillingPeriod& period) {
    return Json(usageQueryVariables(accountID, period, now));
}

TEST(QueriesRequestTest, DurableObjectsWeighsHibernatedTraffic) {
    ScriptedClient client;
    client.transport->respond("POST", graphQLURL(), fixtureAnswer("graphql-durable-objects-usage.json"));
    auto values = client.run(durableObjectsQuery(client.api, accountID, accessToken, day, now)).values;
    // (100 hibernation requests + 900 WebSocket messages) / 20 + 50 other requests.
    EXPECT_EQ(values, (Values{{"requests", 100},
                              {"duration", 12.5},
                              {"rowsRead", 4000},
                              {"rowsWritten", 0},
                              {"storage", 2200}}));

    // Storage looks back further than the period: the day starts on March 15, the storage date is
    // two days earlier. Comparing the whole object also catches a variable too many.
    Json expected = baseVariables(day);
    expected["storageStartDate"] = "2026-03-13";
    EXPECT_EQ(sentVariables(client), expected);
    EXPECT_EQ(bodyOf(client.transport->requests()[0])["query"], durableObjectsUsageQuery());
}

TEST(QueriesRequestTest, BrowserRunCountsDistinctCrawlJobs) {
    ScriptedClient client;
    client.transport->respond("POST", graphQLURL(), fixtureAnswer("graphql-browser-run-usage.json"));
    auto values = client.run(browserRunQuery(client.api, accountID, accessToken, month, now)).values;
    EXPECT_EQ(values, (Values{{"browserTime", 65500}, {"crawlJobs", 2}}));
    // This query yields no storage figure, so the exact comparison expects no storage date either.
    EXPECT_EQ(sentVariables(client), baseVariables(month));
}

TEST(QueriesRequestTest, OperationsAndStorageOfR2KVAndD1) {
    struct Case {
        UsageService service;
        std::string fixture;
        Values expected;
    };
    // R2 matches action names by exact case, so "putobject" is no class A operation, while KV
    // counts both read and Read. What R2 knows neither as class A nor as free falls into class B
    // instead of being dropped.
    const std::vector<Case> cases{
        // Class A: PutObject, ListObjects; Class B: GetObject, "putobject" and a
        // row without action type; deletes and aborted uploads are free.
        {UsageService::r2, "graphql-r2-usage.json", {{"classA", 125}, {"classB", 918}, {"storage", 5356}}},
        // read and Read are reads; delete_bulk is no delete; the newest day's
        // first row is the namespace's storage.
        {UsageService::kv,
         "graphql-kv-usage.json",
         {{"reads", 520}, {"writes", 40}, {"deletes", 2}, {"lists", 9}, {"other", 7}, {"storage", 4096}}},
        {UsageService::d1,
         "graphql-d1-usage.json",
         {{"rowsRead", 52000}, {"rowsWritten", 0}, {"storage", 73728}}},
    };
    for (const auto& c : cases) {
        ScriptedClient client;
        client.transport->respond("POST", graphQLURL(), fixtureAnswer(c.fixture));
        auto values =
            client.run(operationsAndStorageQuery(c.service, client.api, accountID, accessToken, month, now))
                .values;
        EXPECT_EQ(values, c.expected) << c.service.rawValue();

        // March 15, 10:30:20.5 minus two days gives 2026-03-13T10:30:20Z: the half second is cut
        // off, not rounded up. The date variable is the day of that same moment.
        Json expected = baseVariables(month);
        expected["storageStart"] = "2026-03-13T10:30:20Z";
        expected["storageStartDate"] = "2026-03-13";
        EXPECT_EQ(sentVariables(client), expected) << c.service.rawValue();
        EXPECT_EQ(bodyOf(client.transport->requests()[0])["query"],
                  operationsAndStorageUsageQuery(c.service));
    }
}

TEST(QueriesRequestTest, AnAnswerWithoutAccountsMeasuresNothing) {
    ScriptedClient client;
    // One scripted answer serves all the POSTs of this test, whichever query sends them.
    client.transport->respond("POST", graphQLURL(), fixtureAnswer("graphql-empty-accounts.json"));
    // An empty map is not the same as zeros: the query reports no metric at all, and
    // fetchServiceUsage later fills in items with 0.
    EXPECT_TRUE(client.run(durableObjectsQuery(client.api, accountID, accessToken, day, now)).values.empty());
    EXPECT_TRUE(client.run(browserRunQuery(client.api, accountID, accessToken, day, now)).values.empty());
    for (UsageService service :
         std::vector<UsageService>{UsageService::r2, UsageService::kv, UsageService::d1}) {
        EXPECT_TRUE(
            client.run(operationsAndStorageQuery(service, client.api, accountID, accessToken, month, now))
                .values.empty())
            << service.rawValue();
    }
    // Stream is the exception and reports 0 delivered minutes without an account. Storage is
    // hidden because no answer is scripted for its endpoint.
    auto stream = client.run(streamQuery(client.api, accountID, accessToken, month, {"stream.storage"}, now));
    EXPECT_EQ(stream.values, (Values{{"minutesDelivered", 0}}));
}

TEST(QueriesRequestTest, StreamReadsStorageThenDelivery) {
    ScriptedClient client;
    client.transport->respond("GET", streamStorageURL(), fixtureAnswer("stream-storage-usage.json"));
    client.transport->respond("POST", graphQLURL(), fixtureAnswer("graphql-stream-usage.json"));
    auto result = client.run(streamQuery(client.api, accountID, accessToken, month, {}, now));
    EXPECT_EQ(result.values, (Values{{"storage", 420.5}, {"minutesDelivered", 400}}));
    EXPECT_EQ(result.storageLimit, 1000);

    auto requests = client.transport->requests();
    // An ASSERT, because the lines below index both entries and must not run with fewer.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].url.string(), streamStorageURL());
    // The GET has no body and therefore no Content-Type; an additional header would break the
    // equality.
    EXPECT_EQ(requests[0].headers,
              (HTTPHeaders{{"Authorization", "Bearer " + accessToken}, {"Accept", "application/json"}}));
    EXPECT_FALSE(requests[0].body);
    EXPECT_EQ(requests[1].url.string(), graphQLURL());
    EXPECT_EQ(bodyOf(requests[1])["query"], streamUsageQuery());
}

TEST(QueriesRequestTest, StreamStorageAnswersAndHiddenUsages) {
    struct Case {
        std::string name;
        std::set<std::string> hidden;
        std::optional<Json> storageResult;  // nullopt: no storage request expected
        Values values;
        std::optional<double> limit;
        std::size_t requests;
    };
    // Delivery is scripted with the same 400 minutes throughout, so it changes only by being
    // hidden. The request count follows from the hidden set: 2 with nothing hidden, 1 with one
    // usage hidden, 0 with both.
    const std::vector<Case> cases{
        {"a limit of 0 is no limit",
         {},
         parseJson(R"({"totalStorageMinutes":12,"totalStorageMinutesLimit":0})"),
         {{"storage", 12}, {"minutesDelivered", 400}},
         std::nullopt,
         2},
        {"an answer without result",
         {},
         Json(),
         {{"storage", 0}, {"minutesDelivered", 400}},
         std::nullopt,
         2},
        {"storage hidden: only the analytics query",
         {"stream.storage"},
         std::nullopt,
         {{"minutesDelivered", 400}},
         std::nullopt,
         1},
        {"delivery hidden: only the storage request",
         {"stream.minutesDelivered"},
         parseJson(R"({"totalStorageMinutes":30,"totalStorageMinutesLimit":600})"),
         {{"storage", 30}},
         600,
         1},
        {"both hidden: nothing is sent",
         {"stream.storage", "stream.minutesDelivered"},
         std::nullopt,
         {},
         std::nullopt,
         0},
    };
    for (const auto& c : cases) {
        ScriptedClient client;
        // An optional holding JSON null still counts as present: that case scripts an envelope
        // around null and expects storage 0. Only nullopt leaves the endpoint unscripted.
        if (c.storageResult) {
            client.transport->respond("GET", streamStorageURL(),
                                      ScriptedTransport::envelope(*c.storageResult));
        }
        client.transport->respond("POST", graphQLURL(), fixtureAnswer("graphql-stream-usage.json"));
        auto result = client.run(streamQuery(client.api, accountID, accessToken, month, c.hidden, now));
        EXPECT_EQ(result.values, c.values) << c.name;
        EXPECT_EQ(result.storageLimit, c.limit) << c.name;
        EXPECT_EQ(client.transport->requests().size(), c.requests) << c.name;
    }
}

TEST(QueriesRequestTest, AFailingStreamStorageRequestEndsTheQuery) {
    ScriptedClient client;
    client.transport->respond(
        "GET", streamStorageURL(),
        ScriptedTransport::errorEnvelope(403, {"Stream is not enabled for this account"}));
    // The storage request comes first, so its error surfaces before any GraphQL request; status
    // and messages arrive unchanged.
    auto error = client.failure(streamQuery(client.api, accountID, accessToken, month, {}, now));
    EXPECT_EQ(error, CloudflareError::api(403, {"Stream is not enabled for this account"}));
    EXPECT_EQ(client.transport->requestCount("POST", graphQLURL()), 0u);
}

TEST(QueriesRequestTest, ObservabilityEventsAreCountedByTheTelemetryQuery) {
    ScriptedClient client;
    client.transport->respond("POST", telemetryURL(), fixtureAnswer("telemetry-event-count.json"));
    double count = client.run(fetchObservabilityEvents(client.api, accountID, accessToken, day, now));
    EXPECT_EQ(count, 7);

    auto request = client.transport->requests().at(0);
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.headers, (HTTPHeaders{{"Authorization", "Bearer " + accessToken},
                                            {"Accept", "application/json"},
                                            {"Content-Type", "application/json"}}));
    EXPECT_EQ(bodyOf(request), observabilityEventsQueryBody(day, now));

    // A separate client keeps the error answer and its requests apart from the successful run
    // above.
    ScriptedClient failing;
    failing.transport->respond("POST", telemetryURL(),
                               ScriptedTransport::errorEnvelope(400, {"Invalid query"}));
    EXPECT_EQ(failing.failure(fetchObservabilityEvents(failing.api, accountID, accessToken, day, now)),
              CloudflareError::api(400, {"Invalid query"}));
}

TEST(QueriesRequestTest, AccountIDsStayOnePathSegment) {
    // An account id is outside input; it must not be able to point the
    // authorized request at another path.
    ScriptedClient client;
    // Each slash is encoded as %2F, so the whole id forms one segment and its dots cannot act as
    // path steps. The answers are scripted under the encoded URLs only.
    const std::string odd = "acc/../../user/tokens";
    client.transport->respond(
        "GET", EngineFixture::apiURL("accounts/acc%2F..%2F..%2Fuser%2Ftokens/stream/storage-usage"),
        fixtureAnswer("stream-storage-usage.json"));
    client.transport->respond(
        "POST",
        EngineFixture::apiURL("accounts/acc%2F..%2F..%2Fuser%2Ftokens/workers/observability/telemetry/query"),
        fixtureAnswer("telemetry-event-count.json"));
    auto stream =
        client.run(streamQuery(client.api, odd, accessToken, month, {"stream.minutesDelivered"}, now));
    EXPECT_EQ(stream.values.at("storage"), 420.5);
    EXPECT_EQ(client.run(fetchObservabilityEvents(client.api, odd, accessToken, day, now)), 7);

    // Encoding does not change a bare "..", because dots are unreserved characters, and it would
    // still mean the parent path. Such an id is refused before sending, so the count stays at the
    // two earlier requests.
    auto refused = client.failure(fetchObservabilityEvents(client.api, "..", accessToken, day, now));
    EXPECT_TRUE(refused.is(CloudflareError::Kind::transport));
    EXPECT_EQ(client.transport->requests().size(), 2u);
}

}  // namespace
}  // namespace tolvik
