/*
 * Tests the fakes that other tests rely on: the scripted transport, the manual clock, the
 * recording sinks and the in-memory stores. The transport picks an answer by method and full URL,
 * uses up one-time answers before the standing one, and can hold a request until the test releases
 * it. Asynchronous work runs on a ManualExecutor, so a released request goes on only once the test
 * drives the executor. The stores expose flags that make calls fail, along with counters and
 * contents for checking what happened.
 */
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <memory>

#include "CloudflareTestSupport.h"
#include "support/InMemoryCredentialStore.h"
#include "support/InMemoryIntegrationTokenStore.h"
#include "support/InMemoryStateStore.h"
#include "support/ManualClock.h"
#include "support/RecordingNotificationSink.h"
#include "support/RecordingWidgetDataSink.h"
#include "support/ScriptedTransport.h"

namespace tolvik {
namespace {

constexpr const char* kURL = "https://api.test/client/v4/user";

HTTPRequest get(const char* url = kURL) {
    return HTTPRequest("GET", *Url::parse(url));
}

class ScriptedTransportTest : public ::testing::Test {
protected:
    // Declared first because the transport is constructed from it.
    ManualExecutor executor;
    ScriptedTransport transport{executor};
};

TEST_F(ScriptedTransportTest, OnceAnswersComeFirstThenTheStandingAnswerRepeats) {
    // The standing answer is scripted before the one-time answers, which shows that their priority
    // does not depend on the order of these calls.
    transport.respond("GET", kURL, ScriptedTransport::text(200, "standing"));
    transport.respondOnce("GET", kURL, ScriptedTransport::text(500, "first"));
    transport.respondOnce("GET", kURL, ScriptedTransport::text(502, "second"));

    std::vector<std::string> bodies;
    // Four sends use up both one-time answers and then get the standing one twice.
    for (int i = 0; i < 4; ++i) bodies.push_back(runToCompletion(executor, transport.send(get())).body);
    EXPECT_EQ(bodies, (std::vector<std::string>{"first", "second", "standing", "standing"}));
    EXPECT_EQ(transport.requestCount("GET", kURL), 4u);
    EXPECT_EQ(transport.requestCount("POST", kURL), 0u);
}

TEST_F(ScriptedTransportTest, KeysIncludeMethodAndQuery) {
    // The three keys differ only in query or method, so a lookup by path alone would mix them up.
    transport.respond("GET", "https://api.test/a?page=1", ScriptedTransport::text(200, "page 1"));
    transport.respond("GET", "https://api.test/a?page=2", ScriptedTransport::text(200, "page 2"));
    transport.respond("POST", "https://api.test/a?page=1", ScriptedTransport::text(200, "posted"));
    EXPECT_EQ(runToCompletion(executor, transport.send(get("https://api.test/a?page=2"))).body, "page 2");
    EXPECT_EQ(runToCompletion(executor,
                              transport.send(HTTPRequest("POST", *Url::parse("https://api.test/a?page=1"))))
                  .body,
              "posted");
}

TEST_F(ScriptedTransportTest, FailuresAreThrownFromSend) {
    // The failure is used up by the first send, and the second reaches the standing answer.
    transport.failOnce("GET", kURL, std::runtime_error("offline"));
    transport.respond("GET", kURL, ScriptedTransport::text(200, "back"));
    EXPECT_THROW(runToCompletion(executor, transport.send(get())), std::runtime_error);
    EXPECT_EQ(runToCompletion(executor, transport.send(get())).body, "back");
}

TEST_F(ScriptedTransportTest, UnscriptedRequestFailsTheTestUnlessAFallbackIsSet) {
    // An unscripted request both records a gtest failure and throws. The outer macro catches the
    // recorded failure and requires this text in it; without the macro the test itself would be
    // marked as failed.
    EXPECT_NONFATAL_FAILURE(
        EXPECT_THROW(runToCompletion(executor, transport.send(get())), std::runtime_error),
        "no answer scripted for GET https://api.test/client/v4/user");

    // With a fallback in place, the same request is answered and no failure is recorded.
    transport.setFallback(ScriptedTransport::text(404, "fallback"));
    EXPECT_EQ(runToCompletion(executor, transport.send(get())).status, 404);
}

TEST_F(ScriptedTransportTest, HeldRequestWaitsUntilReleasedWithTheScriptOfThatMoment) {
    // A hold applies to the next matching request only, so it has to exist before the send.
    auto hold = transport.hold("GET", kURL);
    transport.respond("GET", kURL, ScriptedTransport::text(200, "old"));

    auto task = startTask(executor, transport.send(get()));
    executor.runUntilIdle();
    EXPECT_TRUE(hold->isWaiting());
    EXPECT_EQ(hold->request(), get());
    EXPECT_EQ(transport.inFlight(), 1u);
    EXPECT_FALSE(task.isDone());

    // The script changes while the request waits. A release without an answer looks the script up
    // at that moment, so the body is "new" and not "old".
    transport.respond("GET", kURL, ScriptedTransport::text(200, "new"));
    hold->release();
    // The release only schedules the task. Resuming it inside release would run client code in the
    // middle of the test's own step.
    EXPECT_FALSE(task.isDone()) << "released answers resume through the executor";
    executor.runUntilIdle();
    ASSERT_TRUE(task.isDone());
    EXPECT_EQ(task.result().body, "new");
    EXPECT_EQ(transport.inFlight(), 0u);
    // A hold can be released once; a second attempt is reported as misuse of the fake.
    EXPECT_THROW(hold->release(), std::logic_error);

    // Only the next request was held.
    EXPECT_EQ(runToCompletion(executor, transport.send(get())).body, "new");
}

TEST_F(ScriptedTransportTest, HoldsCanBeReleasedOutOfOrderWithTheirOwnAnswers) {
    // Holds are handed out in the order they were made: the first to task a, the second to task b.
    auto first = transport.hold("GET", kURL);
    auto second = transport.hold("GET", kURL);
    auto a = startTask(executor, transport.send(get()));
    auto b = startTask(executor, transport.send(get()));
    executor.runUntilIdle();
    EXPECT_EQ(transport.inFlight(), 2u);

    // A hold can also end in a failure, which reaches its own task and leaves the other waiting.
    second->fail(std::runtime_error("reset"));
    executor.runUntilIdle();
    EXPECT_FALSE(a.isDone());
    ASSERT_TRUE(b.isDone());
    EXPECT_THROW(b.result(), std::runtime_error);

    first->release(ScriptedTransport::text(201, "created"));
    executor.runUntilIdle();
    ASSERT_TRUE(a.isDone());
    EXPECT_EQ(a.result().status, 201);
}

TEST_F(ScriptedTransportTest, HoldReleasedBeforeTheRequestLetsItThrough) {
    auto hold = transport.hold("GET", kURL);
    // An early release is remembered with its answer, so the request passes without waiting; the
    // hold still records which request it met.
    hold->release(ScriptedTransport::text(200, "early"));
    EXPECT_EQ(runToCompletion(executor, transport.send(get())).body, "early");
    EXPECT_EQ(hold->request(), get());
}

TEST_F(ScriptedTransportTest, ReleasingAfterTheWaitingTaskIsGoneIsHarmless) {
    auto hold = transport.hold("GET", kURL);
    transport.respond("GET", kURL, ScriptedTransport::text(200, "late"));
    {
        // The task is destroyed at the end of this block while it waits in the hold. The release
        // afterwards must not resume it, and the request stays recorded as sent.
        auto task = startTask(executor, transport.send(get()));
        executor.runUntilIdle();
        EXPECT_TRUE(hold->isWaiting());
    }
    hold->release();
    executor.runUntilIdle();
    EXPECT_EQ(transport.requests().size(), 1u);
}

TEST_F(ScriptedTransportTest, EnvelopeBuildersWriteCloudflareShapes) {
    // The second argument becomes result_info, the paging member that decodeEnvelope reads.
    Json ok = Json::parse(ScriptedTransport::envelope(Json::array(), Json{{"page", 1}}).body);
    EXPECT_EQ(ok["success"], true);
    EXPECT_EQ(ok["result"], Json::array());
    EXPECT_EQ(ok["result_info"]["page"], 1);

    HTTPResponse failed = ScriptedTransport::errorEnvelope(403, {"a", "b"});
    EXPECT_EQ(failed.status, 403);
    Json body = Json::parse(failed.body);
    EXPECT_EQ(body["success"], false);
    EXPECT_EQ(body["errors"][1]["message"], "b");
}

// The clock has no time of its own: advancing the executor by 90.5 seconds moves it by the same
// amount, fractions included.
TEST(ManualClockTest, FollowsTheExecutorsVirtualTime) {
    ManualExecutor executor(Date::fromUTC(2026, 3, 1));
    ManualClock clock(executor);
    EXPECT_EQ(clock.now(), Date::fromUTC(2026, 3, 1));
    executor.advance(90.5);
    EXPECT_EQ(clock.now(), Date::fromUTC(2026, 3, 1) + 90.5);
}

TEST(RecordingNotificationSinkTest, RecordsPostsInOrder) {
    ManualExecutor executor;
    RecordingNotificationSink sink;
    runToCompletion(executor, sink.post(EngineNotification("build-1", "a/w", "Started", "")));
    runToCompletion(executor, sink.post(EngineNotification("usage-a.kv.reads", "a", "80 %", "KV")));
    EXPECT_EQ(sink.identifiers(), (std::vector<std::string>{"build-1", "usage-a.kv.reads"}));
    EXPECT_EQ(sink.posted()[1].title, "80 %");
    // Clearing drops what was recorded, so a test can look at later posts alone.
    sink.clear();
    EXPECT_TRUE(sink.posted().empty());
}

TEST(InMemoryStoresTest, CredentialStoreFailsOnlyWhenToldAndKeepsItsListOnFailedSaves) {
    StoredUser ada{"u1", "ada@example.com", {}, Date::fromUTC(2026, 1, 1)};
    InMemoryCredentialStore store({ada});
    EXPECT_EQ(store.load(), std::vector<StoredUser>{ada});

    store.failSave = true;
    // The failure is thrown before the list is replaced, so the user stays although an empty list
    // was passed.
    EXPECT_THROW(store.save({}), CredentialStoreFailure);
    EXPECT_EQ(store.users, std::vector<StoredUser>{ada});

    store.failLoad = true;
    EXPECT_THROW(store.load(), CredentialStoreFailure);
    // Failed calls count too: one load succeeded and one threw, and the only save so far threw.
    EXPECT_EQ(store.loadCount, 2u);
    EXPECT_EQ(store.saveCount, 1u);

    // The other flags are cleared first, so the exceptions below can only come from notAnswering,
    // which has a type of its own.
    store.failLoad = store.failSave = false;
    store.notAnswering = true;
    EXPECT_THROW(store.load(), CredentialStoreNotAnswering);
    EXPECT_THROW(store.save({}), CredentialStoreNotAnswering);
    EXPECT_EQ(store.users, std::vector<StoredUser>{ada});
}

TEST(InMemoryStoresTest, StateStoreRoundTripsThroughTheDocumentAndRejectsGarbage) {
    InMemoryStateStore store;
    EXPECT_EQ(store.load(), std::nullopt);

    PersistedState state;
    state.currentAccountID = "a1";
    state.mutedWorkers = {"a1/api"};
    state.mcpPort = 50000;
    // The state is stored as a JSON document and read back from it, so this round trip covers its
    // conversion in both directions.
    store.save(state);
    EXPECT_EQ(store.load(), state);
    EXPECT_EQ((*store.document)["currentAccountID"], "a1");

    // Writing the document directly bypasses save, which is why saveCount stays at 1. A member of
    // the wrong type makes load return nullopt instead of throwing.
    store.document = Json{{"mutedWorkers", "not a list"}};
    EXPECT_EQ(store.load(), std::nullopt);
    EXPECT_EQ(store.saveCount, 1u);
    // Loads are counted whatever they return: one from the empty store, one with the state, one
    // with the bad document.
    EXPECT_EQ(store.loadCount, 3u);
}

TEST(InMemoryStoresTest, TokenStoreDeletesOnAbsentAndHidesUnreadableTokens) {
    InMemoryIntegrationTokenStore store("old");
    // Saving an absent token deletes the stored one.
    store.save(std::nullopt);
    EXPECT_EQ(store.load(), std::nullopt);
    store.save("new");
    EXPECT_EQ(store.load(), "new");
    // A token that cannot be read looks the same to the caller as no token at all.
    store.failLoad = true;
    EXPECT_EQ(store.load(), std::nullopt);
    // The log holds calls to save, deletions included, but not the token given to the constructor.
    EXPECT_EQ(store.saves, (std::vector<std::optional<std::string>>{std::nullopt, "new"}));
}

TEST(InMemoryStoresTest, WidgetSinkRecordsWritesAndRemovals) {
    RecordingWidgetDataSink sink;
    WidgetData data;
    data.monitoredAccountCount = 2;
    sink.write(data, false);
    // Writing nullopt removes the current data, while the log of writes keeps both calls with
    // their flags.
    sink.write(std::nullopt, true);
    ASSERT_EQ(sink.writes.size(), 2u);
    EXPECT_EQ(sink.writes[0], (RecordingWidgetDataSink::Write{data, false}));
    EXPECT_EQ(sink.writes[1], (RecordingWidgetDataSink::Write{std::nullopt, true}));
    EXPECT_EQ(sink.current, std::nullopt);
}

}  // namespace
}  // namespace tolvik
