/*
 * Checks how JSON answers from the GraphQL and telemetry endpoints become typed values, and where
 * bad input is tolerated rather than refused. The tests pass literal text to a small helper that
 * returns an empty optional when decoding fails, so an assertion sees either a value or its
 * absence. The GraphQL tests decode one response template with two account types, a Workers one
 * and one with operations and storage lists. Leniency applies to single rows, which are dropped
 * and counted, while a wrong shape further out fails the whole answer. The last test decodes
 * nothing and pins how R2 action types map to billing metrics.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "TolvikCore/Support/Json.h"
#include "TolvikCore/Usage/AnalyticsGroup.h"
#include "TolvikCore/Usage/AnalyticsQueries.h"
#include "TolvikCore/Usage/GraphQLResponse.h"
#include "TolvikCore/Usage/R2ActionTypes.h"
#include "TolvikCore/Usage/TelemetryQueryResult.h"
#include "TolvikCore/Usage/ViewerAccounts.h"
#include "TolvikCore/Usage/WorkersUsageAccount.h"

namespace tolvik {
namespace {

using WorkersAnswer = GraphQLResponse<ViewerAccounts<WorkersUsageAccount>>;
using GroupsAnswer = GraphQLResponse<ViewerAccounts<OperationsAndStorageGroups>>;

// Only a DecodingError becomes an empty result. Any other exception leaves the helper and fails
// the running test, so a crash of a different kind cannot pass as "unreadable".
template <class T>
std::optional<T> decoded(const char* text) {
    try {
        return decodeValue<T>(parseJson(text));
    } catch (const DecodingError&) {
        return std::nullopt;
    }
}

TEST(GraphQLResponseTest, ErrorsAndTheirExtensions) {
    auto answer = decoded<WorkersAnswer>(R"({"data":null,"errors":[{"message":"x"}]})");
    ASSERT_TRUE(answer);
    // An explicit null reads the same as an absent "data", so callers have one empty state to
    // handle.
    EXPECT_FALSE(answer->data);
    ASSERT_TRUE(answer->errors);
    ASSERT_EQ(answer->errors->size(), 1u);
    EXPECT_EQ(answer->errors->front().message, "x");
    EXPECT_FALSE(answer->errors->front().extensions);

    // Whatever a server puts into "extensions", the answer stays readable;
    // only a string code is taken.
    struct Case {
        // A raw JSON fragment, spliced into the answer unquoted; a string case therefore carries
        // its own quotes, as in "oops".
        const char* extensions;
        std::optional<std::string> code;
    };
    for (const auto& c : {Case{R"({"code":"budget"})", "budget"}, Case{R"({"code":7})", std::nullopt},
                          Case{R"("oops")", std::nullopt}, Case{R"([1,2])", std::nullopt},
                          Case{R"({"code":null,"timestamp":"2026-03-15T10:30:20Z"})", std::nullopt},
                          Case{R"({"code":{"nested":"budget"}})", std::nullopt}}) {
        // For the second case the text becomes
        // {"errors":[{"message":"m","extensions":{"code":7}}]}, which must decode with the
        // extensions present and the code empty.
        std::string text = std::string(R"({"errors":[{"message":"m","extensions":)") + c.extensions + "}]}";
        auto withExtensions = decoded<WorkersAnswer>(text.c_str());
        ASSERT_TRUE(withExtensions) << c.extensions;
        const auto& error = withExtensions->errors->front();
        // The extensions count as present even when they are a string or a list. Only the code
        // inside is lost, so code that reads it has to check both levels.
        ASSERT_TRUE(error.extensions) << c.extensions;
        EXPECT_EQ(error.extensions->code, c.code) << c.extensions;
    }
}

TEST(GraphQLResponseTest, ShapesThatMakeTheWholeAnswerUnreadable) {
    struct Case {
        const char* json;
        bool readable;
    };
    // An empty object is readable because both "data" and "errors" are optional. Once "data" is
    // there, its nested levels are required, down to the dataset list inside an account. An
    // accompanying "errors" entry does not rescue an account without its dataset: the last but one
    // case stays unreadable.
    for (const auto& c : {
             Case{R"({})", true},
             Case{R"({"data":{"viewer":{"accounts":[]}}})", true},
             Case{R"({"data":null,"errors":null})", true},
             Case{R"({"errors":[{"path":["viewer"]}]})", false},       // error without message
             Case{R"({"data":{"viewer":null}})", false},               // viewer required
             Case{R"({"data":{}})", false},                            // viewer missing
             Case{R"({"data":{"viewer":{}}})", false},                 // accounts missing
             Case{R"({"data":{"viewer":{"accounts":{}}}})", false},    // accounts not a list
             Case{R"({"data":{"viewer":{"accounts":[{}]}}})", false},  // dataset missing
             Case{R"({"data":{"viewer":{"accounts":[{}]}},"errors":[{"message":"m"}]})", false},
             Case{R"({"errors":"none"})", false},
         }) {
        EXPECT_EQ(decoded<WorkersAnswer>(c.json).has_value(), c.readable) << c.json;
    }
}

TEST(GraphQLResponseTest, WorkersRowSumsMayLackTheirValues) {
    auto answer = decoded<WorkersAnswer>(
        R"({"data":{"viewer":{"accounts":[{"workersInvocationsAdaptive":[{"sum":{}},{"sum":{"requests":5.0,"cpuTimeUs":null}}]}]}}})");
    ASSERT_TRUE(answer);
    const auto& rows = answer->data->viewer.accounts.at(0).workersInvocationsAdaptive;
    ASSERT_EQ(rows.size(), 2u);
    // A sum object must exist, but its fields may be absent or null. Both stay empty instead of
    // turning into 0, which keeps "no value" apart from a measured zero.
    EXPECT_FALSE(rows[0].sum.requests);
    EXPECT_FALSE(rows[0].sum.cpuTimeUs);
    EXPECT_EQ(rows[1].sum.requests, 5.0);
    EXPECT_FALSE(rows[1].sum.cpuTimeUs);
}

TEST(GraphQLResponseTest, AnalyticsGroupMapsAreStrict) {
    auto row = [](const char* json) { return decoded<AnalyticsGroup>(json); };

    auto empty = row("{}");
    ASSERT_TRUE(empty);
    EXPECT_FALSE(empty->sum);
    EXPECT_FALSE(empty->max);
    EXPECT_FALSE(empty->dimensions);
    // Without a sum map the lookup yields 0 instead of throwing, so adding up rows needs no check
    // for a missing map first.
    EXPECT_EQ(empty->sumValue("requests"), 0);

    auto full =
        row(R"({"sum":{"requests":12},"max":{"storedBytes":1.5},"dimensions":{"actionType":"PutObject"}})");
    ASSERT_TRUE(full);
    EXPECT_EQ(full->sumValue("requests"), 12);
    EXPECT_EQ(full->max->at("storedBytes"), 1.5);
    EXPECT_EQ(full->dimension("actionType"), "PutObject");

    // A null or mistyped value inside a map would otherwise become a wrong amount.
    EXPECT_FALSE(row(R"({"dimensions":{"actionType":null}})"));
    // Numbers are not converted to strings here, nor strings to numbers in the sum case that
    // follows; one bad entry rejects the row it belongs to.
    EXPECT_FALSE(row(R"({"dimensions":{"date":20260315}})"));
    EXPECT_FALSE(row(R"({"sum":{"requests":"12"}})"));
    EXPECT_FALSE(row(R"({"max":{"storedBytes":null}})"));

    EXPECT_FALSE(decoded<GroupsAnswer>(R"({"data":{"viewer":{"accounts":[{"operations":[]}]}}})"))
        << "a missing storage list is not the answer we asked for";
}

// Cloudflare answers what it can when part of a query fails: the rows that do
// not decode, and lists it answered with null, are left out and counted.
TEST(GraphQLResponseTest, UnreadableRowsAreLeftOutAndCounted) {
    // Three entries are lost: the row whose actionType is null, the bare null row, and the storage
    // list answered with null, which counts as one. The GetObject row survives with its 7
    // requests.
    auto groups = decoded<GroupsAnswer>(R"({"data":{"viewer":{"accounts":[{
        "operations":[{"sum":{"requests":7},"dimensions":{"actionType":"GetObject"}},
                      {"sum":{"requests":3},"dimensions":{"actionType":null}},
                      null],
        "storage":null}]}}})");
    ASSERT_TRUE(groups);
    const auto& account = groups->data->viewer.accounts.at(0);
    ASSERT_EQ(account.operations.size(), 1u);
    EXPECT_EQ(account.operations[0].sumValue("requests"), 7);
    EXPECT_TRUE(account.storage.empty());
    EXPECT_EQ(groups->data->unreadableRows(), 3u);

    auto workers = decoded<WorkersAnswer>(
        R"({"data":{"viewer":{"accounts":[{"workersInvocationsAdaptive":[{},{"sum":{"requests":5}}]}]}}})");
    ASSERT_TRUE(workers);
    // The empty object is dropped because "sum" is missing altogether. A row with an empty sum
    // object would be kept, so the two must not be treated alike.
    EXPECT_EQ(workers->data->viewer.accounts.at(0).workersInvocationsAdaptive.size(), 1u)
        << "a row needs its sum";
    EXPECT_EQ(workers->data->unreadableRows(), 1u);

    // An object in place of a list is refused outright, unlike null, which reads as an empty list
    // and adds one to the count.
    EXPECT_FALSE(
        decoded<GroupsAnswer>(R"({"data":{"viewer":{"accounts":[{"operations":{},"storage":[]}]}}})"))
        << "a list that is no list";
}

TEST(GraphQLResponseTest, TelemetryCalculations) {
    auto one = decoded<TelemetryQueryResult>(R"({"calculations":[{"aggregates":[{"count":42}]}]})");
    ASSERT_TRUE(one);
    // Sizes are asserted before front() is called, since front() on an empty vector is undefined
    // behaviour.
    ASSERT_EQ(one->calculations->size(), 1u);
    ASSERT_EQ(one->calculations->front().aggregates->size(), 1u);
    EXPECT_EQ(one->calculations->front().aggregates->front().count, 42);

    auto noAggregates = decoded<TelemetryQueryResult>(R"({"calculations":[{}]})");
    ASSERT_TRUE(noAggregates);
    EXPECT_FALSE(noAggregates->calculations->front().aggregates);

    struct Case {
        const char* json;
        double count;
    };
    for (
        const auto& c : {
            // The aggregates of the first calculation are added up, 3 + 4 = 7, and the 9 of the
            // second is ignored. Aggregates with a missing or null count add nothing, so the next
            // case gives 3. No calculations, no aggregates and an empty answer all end at 0 rather
            // than at an error.
            Case{
                R"({"calculations":[{"aggregates":[{"count":3},{"count":4}]},{"aggregates":[{"count":9}]}]})",
                7},
            Case{R"({"calculations":[{"aggregates":[{"count":3},{},{"count":null}]}]})", 3},
            Case{R"({"calculations":[]})", 0},
            Case{R"({"calculations":[{}]})", 0},
            Case{R"({})", 0},
        }) {
        auto result = decoded<TelemetryQueryResult>(c.json);
        ASSERT_TRUE(result) << c.json;
        EXPECT_EQ(result->firstCalculationCount(), c.count) << c.json;
    }
}

TEST(R2ActionTypesTest, CountingOfOperations) {
    // The sizes guard the lists themselves. A type missing from both falls through to class B, so
    // an entry lost by accident would change what is counted without any error.
    EXPECT_EQ(r2ClassAActionTypes().size(), 15u);
    EXPECT_EQ(r2UnbilledActionTypes().size(), 4u);

    struct Case {
        const char* actionType;
        std::optional<std::string> metric;
    };
    // There are three outcomes: class A for listed types, no metric for the unbilled ones, and
    // class B for the rest, including the empty string and a name in the wrong case.
    for (const auto& c : {
             Case{"PutObject", "classA"},
             Case{"LifecycleStorageTierTransition", "classA"},
             Case{"ListBuckets", "classA"},
             Case{"GetObject", "classB"},
             Case{"putobject", "classB"},  // membership is exact, case included
             Case{"HeadBucket", "classB"},
             Case{"", "classB"},
             Case{"DeleteObject", std::nullopt},
             Case{"DeleteObjects", std::nullopt},
             Case{"DeleteBucket", std::nullopt},
             Case{"AbortMultipartUpload", std::nullopt},
         }) {
        EXPECT_EQ(r2OperationMetric(c.actionType), c.metric) << c.actionType;
    }
}

}  // namespace
}  // namespace tolvik
