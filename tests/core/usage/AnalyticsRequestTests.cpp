#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TolvikCore/Cloudflare/CloudflareError.h"
#include "TolvikCore/Support/Log.h"
#include "TolvikCore/Usage/AnalyticsQueries.h"
#include "TolvikCore/Usage/MonitorEngineAnalytics.h"
#include "TolvikCore/Usage/ViewerAccounts.h"
#include "TolvikCore/Usage/WorkersUsageAccount.h"
#include "core/usage/AnalyticsTestSupport.h"
#include "support/OddAnswers.h"

namespace tolvik {
namespace {

using namespace testing::analytics;
using WorkersData = ViewerAccounts<WorkersUsageAccount>;

const AnalyticsVariables variables{
    {"accountTag", accountID}, {"start", "2026-03-01T00:00:00Z"}, {"end", "2026-03-15T10:30:21Z"}};

Task<WorkersData> attempt(ScriptedClient& client, bool accountBased, std::string query = workersUsageQuery(),
                          AnalyticsVariables vars = variables) {
    return graphQLRequest<WorkersData>(client.api, std::move(query), std::move(vars), accessToken,
                                       accountBased);
}

Task<WorkersData> query(ScriptedClient& client) {
    return analyticsQuery<WorkersData>(client.api, workersUsageQuery(), variables, accessToken);
}

TEST(AnalyticsRequestTest, PostsTheDocumentWithItsVariables) {
    ScriptedClient client;
    client.transport->respond("POST", graphQLURL(), fixtureAnswer("graphql-workers-usage.json"));
    auto data = client.run(attempt(client, false));
    ASSERT_EQ(data.viewer.accounts.size(), 1u);
    EXPECT_EQ(data.viewer.accounts[0].workersInvocationsAdaptive.size(), 3u);

    auto requests = client.transport->requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].url.string(), graphQLURL());
    EXPECT_EQ(requests[0].headers, (HTTPHeaders{{"Authorization", "Bearer " + accessToken},
                                                {"Content-Type", "application/json"},
                                                {"Accept", "application/json"}}));
    Json expectedBody = Json::object();
    expectedBody["query"] = workersUsageQuery();
    expectedBody["variables"] = Json(variables);
    EXPECT_EQ(bodyOf(requests[0]), expectedBody);
}

TEST(AnalyticsRequestTest, JudgesTheAnswer) {
    struct Case {
        std::string name;
        HTTPResponse answer;
        CloudflareError expected;
    };
    const std::vector<Case> cases{
        {"errors without data",
         ScriptedTransport::json(
             200,
             parseJson(
                 R"({"data":null,"errors":[{"message":"a"},{"message":"b","extensions":{"code":"X"}}]})")),
         CloudflareError::api(200, {"a", "b"})},
        {"neither data nor errors", ScriptedTransport::text(200, "{}"), CloudflareError::api(200)},
        {"an empty error list without data", ScriptedTransport::text(200, R"({"errors":[]})"),
         CloudflareError::api(200)},
        {"500 with a GraphQL body: the body is not read", fixtureAnswer("graphql-workers-usage.json", 500),
         CloudflareError::api(500)},
        {"403 with rate-limit errors: the body is not read",
         fixtureAnswer("graphql-budget-exhausted.json", 403), CloudflareError::api(403)},
        {"the code budget in capitals is no budget code",
         ScriptedTransport::json(
             200, parseJson(R"({"errors":[{"message":"quota","extensions":{"code":"BUDGET"}}]})")),
         CloudflareError::api(200, {"quota"})},
    };
    for (const auto& c : cases) {
        ScriptedClient client;
        client.transport->respond("POST", graphQLURL(), c.answer);
        auto error = client.failure(attempt(client, false));
        EXPECT_EQ(error, c.expected) << c.name << ": got " << error.description();
    }
}

// Data next to errors that are no rate limit, or with rows that cannot be
// read: what Cloudflare did answer is kept, and the problem rides along.
TEST(AnalyticsRequestTest, PartialAnswerKeepsItsDataAndSaysWhatWentWrong) {
    struct Case {
        std::string name;
        HTTPResponse answer;
        std::size_t rows;
        CloudflareError problem;
    };
    const std::vector<Case> cases{
        {"an error for part of the query", fixtureAnswer("graphql-partial-error.json"), 1,
         CloudflareError::api(200, {"unknown field \"wallTimeUs\""})},
        {"a row without its sum, no error listed",
         ScriptedTransport::text(
             200,
             R"({"data":{"viewer":{"accounts":[{"workersInvocationsAdaptive":[{"sum":{"requests":4}},{}]}]}}})"),
         1, CloudflareError::decoding("1 part(s) of the answer could not be read and were left out")},
    };
    for (const auto& c : cases) {
        ScriptedClient client;
        client.transport->respond("POST", graphQLURL(), c.answer);
        auto data = client.run(query(client));
        ASSERT_EQ(data.viewer.accounts.size(), 1u) << c.name;
        EXPECT_EQ(data.viewer.accounts[0].workersInvocationsAdaptive.size(), c.rows) << c.name;
        EXPECT_EQ(data.problem, c.problem) << c.name;
        EXPECT_EQ(client.transport->requests().size(), 1u) << c.name << ": no second attempt";
    }
}

// Bytes that are not UTF-8 in a dimension read as U+FFFD, a row that cannot
// be read is left out; every other figure is kept, and the log warns once per
// query however often the answer comes.
TEST(AnalyticsRequestTest, BadBytesAndUnreadableRowsCostOnlyThemselves) {
    using Groups = ViewerAccounts<OperationsAndStorageGroups>;
    ScriptedClient client;
    const std::string r2Query = operationsAndStorageUsageQuery(UsageService::r2);
    auto r2 = [&] { return graphQLRequest<Groups>(client.api, r2Query, variables, accessToken, false); };
    client.transport->respond("POST", graphQLURL(), fixtureAnswer("graphql-r2-usage.json"));
    const Groups original = client.run(r2());
    ASSERT_EQ(original.viewer.accounts.size(), 1u);

    std::string body = testing::fixtureText("usage/graphql-r2-usage.json");
    body.insert(body.find("photos-eu"), "\xF0\x9F");
    body.replace(body.find(R"("requests": 5)"), 13, R"("requests": "5")");
    client.transport->respond("POST", graphQLURL(), ScriptedTransport::text(200, body));

    ScopedLogCapture log;
    const Groups first = client.run(r2());
    const Groups second = client.run(r2());

    OperationsAndStorageGroups expected = original.viewer.accounts[0];
    expected.operations.erase(expected.operations.begin() + 1);
    (*expected.storage[0].dimensions)["bucketName"] = "\uFFFDphotos-eu";
    for (const Groups* read : {&first, &second}) {
        ASSERT_EQ(read->viewer.accounts.size(), 1u);
        EXPECT_EQ(read->viewer.accounts[0].operations, expected.operations);
        EXPECT_EQ(read->viewer.accounts[0].storage, expected.storage);
        EXPECT_EQ(read->problem,
                  CloudflareError::decoding("1 part(s) of the answer could not be read and were left out"));
    }
    EXPECT_EQ(
        testing::loggedCount(log, LogLevel::warning, "answer to graphql R2Usage held text that is not UTF-8"),
        1u);
    EXPECT_EQ(testing::loggedCount(
                  log, LogLevel::warning,
                  "answer to graphql R2Usage held 1 record(s) that could not be read; they were left "
                  "out, the others kept: operations[1].sum.requests: expected a number, found string"),
              1u);
    EXPECT_EQ(testing::loggedCount(log, LogLevel::warning, ""), 2u);
    for (const auto& entry : log.entries()) EXPECT_EQ(entry.category, "graphql");
}

TEST(AnalyticsRequestTest, UndecodableAnswersAreDecodingErrors) {
    for (const char* body : {"<html>Bad gateway</html>", R"({"data":{"viewer":{}}})",
                             R"({"data":{"viewer":{"accounts":[{}]}},"errors":[{"message":"rate limit"}]})",
                             R"({"errors":[{"path":["viewer"]}]})"}) {
        ScriptedClient client;
        client.transport->respond("POST", graphQLURL(), ScriptedTransport::text(200, body));
        auto error = client.failure(attempt(client, false));
        EXPECT_TRUE(error.is(CloudflareError::Kind::decoding)) << body << ": got " << error.description();
    }
}

TEST(AnalyticsRequestTest, RecognisesRateLimitErrors) {
    struct Case {
        std::string name;
        const char* errors;
        bool rateLimited;
    };
    for (const auto& c : {
             Case{"budget code",
                  R"([{"message":"exceeded available budget","extensions":{"code":"budget"}}])", true},
             Case{"message in mixed case", R"([{"message":"You hit the Rate LIMIT, slow down"}])", true},
             Case{"second in the list",
                  R"([{"message":"first"},{"message":"second","extensions":{"code":"budget"}}])", true},
             Case{"code in capitals without the words",
                  R"([{"message":"quota","extensions":{"code":"BUDGET"}}])", false},
             Case{"the words split", R"([{"message":"rate of limits"}])", false},
             // The wordings Cloudflare documents for its analytics limits.
             Case{"rate limiter budget depleted", R"([{"message":"rate limiter budget depleted"}])", true},
             Case{"quota exceeded, repeat next minute",
                  R"([{"message":"quota exceeded, please repeat your request in the next minute"}])", true},
             Case{"quota exceeded in other letter case, with a stop",
                  R"([{"message":"Quota Exceeded, please repeat your request in the next minute."}])", true},
             Case{"limit reached asks for a shorter period",
                  R"([{"message":"limit reached, please try reduced time period"}])", false},
         }) {
        ScriptedClient client;
        client.transport->respond(
            "POST", graphQLURL(),
            ScriptedTransport::text(200, std::string(R"({"data":null,"errors":)") + c.errors + "}"));
        auto error = client.failure(attempt(client, false));
        EXPECT_EQ(error.is(CloudflareError::Kind::analyticsRateLimited), c.rateLimited)
            << c.name << ": got " << error.description();
    }
}

TEST(AnalyticsRequestTest, LogsEachAttemptAndTheRateLimitSummary) {
    ScopedLogCapture log;
    ScriptedClient client;
    client.transport->respond("POST", graphQLURL(), fixtureAnswer("graphql-budget-exhausted.json"));
    auto error = client.failure(attempt(client, true));
    EXPECT_EQ(error, CloudflareError::analyticsRateLimited());

    auto entries = log.entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0],
              (LogEntry{LogLevel::debug, "graphql",
                        "WorkersUsage for account " + accountID + " against the account-based budget"}));
    EXPECT_EQ(
        entries[1],
        (LogEntry{LogLevel::error, "graphql",
                  "WorkersUsage for account " + accountID +
                      " was rate limited by the account-based budget: [-] cannot request data older than 31 "
                      "days | [budget] exceeded available budget"}));
    EXPECT_FALSE(log.contains(accessToken));
}

TEST(AnalyticsRequestTest, UnnamedQueriesAndMissingAccountsAreLoggedAsQuestionMarks) {
    ScopedLogCapture log;
    ScriptedClient client;
    client.transport->respond("POST", graphQLURL(), fixtureAnswer("graphql-empty-accounts.json"));
    auto data = client.run(
        attempt(client, false, "{ viewer { accounts { workersInvocationsAdaptive { sum { requests } } } } }",
                {{"start", "2026-03-01T00:00:00Z"}}));
    EXPECT_TRUE(data.viewer.accounts.empty());
    ASSERT_EQ(log.entries().size(), 1u);
    EXPECT_EQ(log.entries()[0].message, "? for account ? against the user budget");
    // Successful answers leave nothing but that line.
}

TEST(AnalyticsRequestTest, AnExhaustedUserBudgetIsRetriedOnceOnTheAccountBudget) {
    ScopedLogCapture log;
    ScriptedClient client;
    client.transport->respondOnce("POST", graphQLURL(), fixtureAnswer("graphql-budget-exhausted.json"));
    client.transport->respondOnce("POST", graphQLURL(), fixtureAnswer("graphql-workers-usage.json"));
    auto data = client.run(query(client));
    EXPECT_EQ(data.viewer.accounts.size(), 1u);

    auto requests = client.transport->requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_FALSE(requests[0].headers.contains("X-Rate-Limit-Type"));
    EXPECT_EQ(requests[1].headers.at("X-Rate-Limit-Type"), "account-based");
    EXPECT_EQ(bodyOf(requests[1]), bodyOf(requests[0]));
    EXPECT_EQ(requests[1].headers.at("Authorization"), "Bearer " + accessToken);
    EXPECT_TRUE(log.contains("against the user budget"));
    EXPECT_TRUE(log.contains("was rate limited by the user budget"));
    EXPECT_TRUE(log.contains("against the account-based budget"));

    // Nothing is remembered: the next query starts on the user's budget again.
    client.transport->respondOnce("POST", graphQLURL(), fixtureAnswer("graphql-workers-usage.json"));
    client.run(query(client));
    ASSERT_EQ(client.transport->requests().size(), 3u);
    EXPECT_FALSE(client.transport->requests()[2].headers.contains("X-Rate-Limit-Type"));
}

TEST(AnalyticsRequestTest, OnlyAnExhaustedBudgetLeadsToASecondAttempt) {
    struct Case {
        std::string name;
        std::vector<HTTPResponse> answers;
        CloudflareError expected;
        std::size_t requests;
    };
    const std::vector<Case> cases{
        {"both budgets exhausted",
         {fixtureAnswer("graphql-budget-exhausted.json"), fixtureAnswer("graphql-budget-exhausted.json")},
         CloudflareError::analyticsRateLimited(),
         2},
        {"429 from the HTTP layer",
         {ScriptedTransport::json(429, Json::object(), {{"Retry-After", "30"}})},
         CloudflareError::rateLimited(30),
         1},
        {"401", {ScriptedTransport::json(401, Json::object())}, CloudflareError::unauthorized(), 1},
        {"an API error",
         {ScriptedTransport::text(200,
                                  R"({"data":null,"errors":[{"message":"unknown field \"wallTimeUs\""}]})")},
         CloudflareError::api(200, {"unknown field \"wallTimeUs\""}),
         1},
        {"the account budget fails otherwise",
         {fixtureAnswer("graphql-budget-exhausted.json"), ScriptedTransport::text(502, "Bad gateway")},
         CloudflareError::api(502),
         2},
    };
    for (const auto& c : cases) {
        ScriptedClient client;
        for (const auto& answer : c.answers) client.transport->respondOnce("POST", graphQLURL(), answer);
        auto error = client.failure(query(client));
        EXPECT_EQ(error, c.expected) << c.name << ": got " << error.description();
        EXPECT_EQ(client.transport->requests().size(), c.requests) << c.name;
    }
}

TEST(AnalyticsRequestTest, TextThatCannotBeSerializedIsNeitherSentNorLogged) {
    ScopedLogCapture log;
    ScriptedClient client;
    bool failed = false;
    try {
        client.run(attempt(client, false, workersUsageQuery(), {{"accountTag", std::string("\xff\xfe")}}));
    } catch (const CloudflareError& error) {
        ADD_FAILURE() << "a serialization failure is not a Cloudflare error: " << error.description();
    } catch (const std::exception&) {
        failed = true;
    }
    EXPECT_TRUE(failed);
    EXPECT_TRUE(client.transport->requests().empty());
    EXPECT_TRUE(log.entries().empty());
}

}  // namespace
}  // namespace tolvik
