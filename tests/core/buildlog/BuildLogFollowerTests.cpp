#include <algorithm>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TolvikCore/Workers/BuildLogFollower.h"
#include "core/buildlog/BuildLogTestSupport.h"
#include "support/EngineSeed.h"

namespace tolvik::testing {
namespace {

using Status = Build::Status;
using State = BuildLogFollower::State;
using Property = BuildLogFollower::Property;

std::string describe(const State& state) {
    static const char* names[] = {"failed", "loading",  "waitingToStart", "following",
                                  "paused", "finished", "unavailable"};
    std::string text = names[static_cast<int>(state.kind())];
    if (state.error()) text += "(" + state.error()->description() + ")";
    return text;
}

// A follower of Build "b1" of Worker "a1/api", with what its observers heard.
struct FollowerFixture : BuildLogFixture {
    Worker worker;
    std::unique_ptr<BuildLogFollower> follower;
    std::vector<std::string> heardStates;
    int heardPages = 0;
    int heardBuilds = 0;
    std::vector<Subscription> subscriptions;

    // The engine's Workers hold the Build in `status`; the follower is made
    // from that Build (and from the cache, when it has the Build's log).
    void follow(Status status) {
        worker = makeWorker(accountID, "api", {makeBuild("b1", status)});
        seedWorkers(*this, accountID, {worker});
        follower = std::make_unique<BuildLogFollower>(makeBuild("b1", status), worker, *engine);
        subscriptions.push_back(follower->observe(
            Property::state, [this] { heardStates.push_back(describe(follower->state())); }));
        subscriptions.push_back(follower->observe(Property::lines, [this] { ++heardPages; }));
        subscriptions.push_back(follower->observe(Property::build, [this] { ++heardBuilds; }));
    }

    std::string state() const { return describe(follower->state()); }
};

TEST(BuildLogFollower, CompleteCachedLogFinishesWithoutRequest) {
    FollowerFixture f;
    f.engine->storeBuildLog("b1", logLines(1, 3), "c1", true, 0);
    f.engine->storeBuildLog("b2", logLines(1, 1), "c1", true, 0);
    f.follow(Status::succeeded);
    EXPECT_EQ(f.follower->lines(), logLines(1, 3));
    EXPECT_EQ(f.state(), "loading");
    EXPECT_EQ(seed(f.engine).buildLogCacheOrder(), (std::vector<std::string>{"b2", "b1"}))
        << "made most recently used";

    f.run(f.follower->run());
    EXPECT_EQ(f.state(), "finished");
    EXPECT_EQ(f.logRequestCount(), 0u);
}

// The Build is queued, starts writing, and ends while followed: the follower
// asks every two seconds, and its lines always match Cloudflare's log, even
// though the log's last page never carries a cursor.
TEST(BuildLogFollower, FollowsAGrowingLogUntilThePollSeesTheEnd) {
    FollowerFixture f;
    GrowingLog log(f, "b1", 3);
    f.follow(Status::queued);
    auto running = f.start(f.follower->run());
    EXPECT_EQ(f.state(), "waitingToStart");
    EXPECT_EQ(f.logRequestCount(), 1u);

    f.executor.advance(1.9);
    EXPECT_EQ(f.logRequestCount(), 1u);
    f.executor.advance(0.1);
    EXPECT_EQ(f.logRequestCount(), 2u);
    EXPECT_EQ(f.state(), "waitingToStart");

    pollReports(f, "b1", Status::building);
    struct Step {
        int newLines;
        std::vector<std::string> cursorsSent;
    };
    const std::vector<Step> steps{
        {2, {""}},                  // the first page, without a cursor
        {3, {"", "page-1"}},        // from the start again, then on
        {0, {"page-1"}},            // from the kept cursor: nothing new
        {1, {"page-1"}},            //   and now one line more
        {3, {"page-1", "page-2"}},  // across a page boundary
    };
    for (std::size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE("step " + std::to_string(i + 1));
        log.grow(steps[i].newLines);
        const std::size_t before = f.logRequestCount();
        f.executor.advance(BuildLogFollower::pollInterval);
        const auto sent = f.sentCursors();
        EXPECT_EQ(std::vector<std::string>(sent.begin() + static_cast<std::ptrdiff_t>(before), sent.end()),
                  steps[i].cursorsSent);
        EXPECT_EQ(f.follower->lines(), log.lines());
        EXPECT_EQ(seed(f.engine).buildLogCache().at("b1").lines, log.lines());
        EXPECT_EQ(f.state(), "following");
    }
    EXPECT_EQ(f.follower->build().status, Status::building);

    // The Build ends, writing three more lines; the follower goes on until
    // the engine's poll has seen the end.
    log.grow(2);
    f.executor.advance(BuildLogFollower::pollInterval);
    EXPECT_EQ(f.state(), "following");
    EXPECT_EQ(f.follower->lines(), log.lines());
    pollReports(f, "b1", Status::succeeded);
    log.grow(1);
    f.executor.advance(BuildLogFollower::pollInterval);
    EXPECT_TRUE(running.isDone());
    EXPECT_EQ(f.state(), "finished");
    EXPECT_EQ(f.follower->build().status, Status::succeeded);
    EXPECT_EQ(f.follower->lines(), logLines(1, 12));
    EXPECT_EQ(seed(f.engine).buildLogCache().at("b1"), (CachedBuildLog{logLines(1, 12), "page-3", true, 3}));

    EXPECT_EQ(f.heardStates, (std::vector<std::string>{"waitingToStart", "following", "finished"}));
    EXPECT_EQ(f.heardBuilds, 2) << "queued to building, building to succeeded";
    EXPECT_EQ(f.heardPages, static_cast<int>(f.logRequestCount())) << "every page is told, even an empty one";

    const std::size_t requests = f.logRequestCount();
    f.executor.advance(10);
    EXPECT_EQ(f.logRequestCount(), requests);
}

// A window opened on a Build whose log an earlier read (or window) left in the
// cache goes on from there without repeating a line.
TEST(BuildLogFollower, ContinuesTheCachedPosition) {
    struct Case {
        int linesBefore;  // when the cached read ran
        std::vector<std::string> cursorsSent;
    };
    const std::vector<Case> cases{
        {2, {"", "page-1"}},  // cached without a cursor: the first page again
        {4, {"page-1"}},      // cached at page-1, one line taken from there
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.linesBefore);
        FollowerFixture f;
        GrowingLog log(f, "b1", 3);
        log.grow(c.linesBefore);
        f.run(seed(f.engine).readBuildLog(makeBuild("b1", Status::building), accountID, std::nullopt));
        const std::size_t before = f.logRequestCount();

        f.follow(Status::building);
        EXPECT_EQ(f.follower->lines(), logLines(1, c.linesBefore));
        log.grow(2);
        auto running = f.start(f.follower->run());
        const auto sent = f.sentCursors();
        EXPECT_EQ(std::vector<std::string>(sent.begin() + static_cast<std::ptrdiff_t>(before), sent.end()),
                  c.cursorsSent);
        EXPECT_EQ(f.follower->lines(), log.lines());
        EXPECT_EQ(f.state(), "following");
        running.cancel();
        f.executor.runUntilIdle();
    }
}

// Every line of the same object in the follower and in the cache: the cache
// took none of them by copy.
::testing::AssertionResult sameLineObjects(const BuildLogLines& cached, const BuildLogLines& followed) {
    if (cached.size() != followed.size())
        return ::testing::AssertionFailure()
               << cached.size() << " lines cached, " << followed.size() << " followed";
    for (std::size_t i = 0; i < cached.size(); ++i) {
        if (&cached[i] != &followed[i]) return ::testing::AssertionFailure() << "line " << i << " was copied";
    }
    return ::testing::AssertionSuccess();
}

// Following a long log stores it in the cache every cycle. Each line is
// read into the follower once and never copied again: not into the cache,
// not by the next cycle's store, not when a window opens on the cached log
// again. Only another reader of the cached log that adds lines of its own
// makes the follower keep its lines apart, at one copy.
TEST(BuildLogFollower, TheCacheSharesTheFollowersLinesCycleAfterCycle) {
    FollowerFixture f;
    GrowingLog log(f, "b1", 20);
    log.grow(450);
    f.follow(Status::building);
    auto running = f.start(f.follower->run());
    ASSERT_EQ(f.follower->lines().size(), 200u) << "ten pages in the first cycle";
    const BuildLogLine* firstLine = &f.follower->lines()[0];

    // Across the store's chunk boundaries, while the log grows.
    for (int cycle = 0; cycle < 8; ++cycle) {
        SCOPED_TRACE("cycle " + std::to_string(cycle + 2));
        log.grow(90);
        f.executor.advance(BuildLogFollower::pollInterval);
        const CachedBuildLog& cached = seed(f.engine).buildLogCache().at("b1");
        const int read = std::min(450 + 90 * (cycle + 1), 200 * (cycle + 2));  // ten pages a cycle
        EXPECT_EQ(f.follower->lines(), logLines(1, read));
        EXPECT_TRUE(sameLineObjects(cached.lines, f.follower->lines()));
        EXPECT_EQ(&f.follower->lines()[0], firstLine) << "the lines read before stay where they are";
    }
    ASSERT_GT(f.follower->lines().size(), 2 * BuildLogLines::chunkLines);

    // An agent reads the cached log while the window still follows it: each
    // goes on with the lines it read itself, and the follower's next store
    // wins.
    log.grow(5);
    const auto read =
        f.run(seed(f.engine).readBuildLog(makeBuild("b1", Status::building), accountID, std::nullopt));
    EXPECT_EQ(read.lines, log.lines());
    EXPECT_EQ(f.follower->lines(), logLines(1, static_cast<int>(log.lines().size()) - 5));
    log.grow(7);
    f.executor.advance(BuildLogFollower::pollInterval);
    EXPECT_EQ(f.follower->lines(), log.lines());
    EXPECT_EQ(read.lines, logLines(1, static_cast<int>(log.lines().size()) - 7))
        << "the read's lines are its own";
    EXPECT_TRUE(sameLineObjects(seed(f.engine).buildLogCache().at("b1").lines, f.follower->lines()));
    firstLine = &f.follower->lines()[0];

    // The window closes and opens again: the new follower starts from the very
    // lines of the old one.
    running.cancel();
    f.executor.runUntilIdle();
    const BuildLogLine* lastLine = &f.follower->lines().back();
    f.subscriptions.clear();
    f.follower.reset();
    f.follow(Status::building);
    EXPECT_EQ(&f.follower->lines().back(), lastLine);
    log.grow(3);
    pollReports(f, "b1", Status::succeeded);
    f.run(f.follower->run());
    EXPECT_EQ(f.state(), "finished");
    EXPECT_EQ(f.follower->lines(), log.lines());
    EXPECT_EQ(&f.follower->lines()[0], firstLine);
    EXPECT_TRUE(sameLineObjects(seed(f.engine).buildLogCache().at("b1").lines, f.follower->lines()));
    EXPECT_TRUE(seed(f.engine).buildLogCache().at("b1").isComplete);
}

TEST(BuildLogFollower, EndingOutcomes) {
    using Kind = CloudflareError::Kind;
    struct Case {
        const char* name;
        Status status;
        void (*script)(FollowerFixture&);
        State::Kind state;
        std::optional<Kind> error;  // failed: its kind
        std::size_t requests;
    };
    const std::vector<Case> cases{
        {"ended without a line", Status::cancelled,
         [](FollowerFixture& f) { f.transport->respond("GET", f.logURL("b1"), emptyLogPage()); },
         State::Kind::unavailable, std::nullopt, 1},
        {"404 while running", Status::building,
         [](FollowerFixture& f) {
             f.transport->respond("GET", f.logURL("b1"),
                                  ScriptedTransport::errorEnvelope(404, {"Build not found"}));
         },
         State::Kind::unavailable, std::nullopt, 1},
        {"500", Status::building,
         [](FollowerFixture& f) {
             f.transport->respond("GET", f.logURL("b1"),
                                  ScriptedTransport::errorEnvelope(500, {"Internal error"}));
         },
         State::Kind::failed, Kind::api, 1},
        {"undecodable page", Status::building,
         [](FollowerFixture& f) {
             f.transport->respond("GET", f.logURL("b1"), ScriptedTransport::envelope({{"lines", "none"}}));
         },
         State::Kind::failed, Kind::decoding, 1},
        {"transport failure", Status::building,
         [](FollowerFixture& f) {
             f.transport->fail("GET", f.logURL("b1"), std::runtime_error("network down"));
         },
         State::Kind::failed, Kind::transport, 1},
        {"nobody can reach the account", Status::building,
         [](FollowerFixture& f) { seed(f.engine).userStatus()["u1"] = User::Status::needsReauthorization; },
         State::Kind::failed, Kind::unauthorized, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FollowerFixture f;
        c.script(f);
        f.follow(c.status);
        auto running = f.start(f.follower->run());
        EXPECT_TRUE(running.isDone());
        EXPECT_EQ(f.follower->state().kind(), c.state) << f.state();
        EXPECT_EQ(f.follower->state().error() ? std::optional<Kind>(f.follower->state().error()->kind())
                                              : std::nullopt,
                  c.error)
            << f.state();
        EXPECT_EQ(f.logRequestCount(), c.requests);
        EXPECT_FALSE(seed(f.engine).buildLogCache().count("b1") &&
                     seed(f.engine).buildLogCache().at("b1").isComplete);
        f.executor.advance(10);
        EXPECT_EQ(f.logRequestCount(), c.requests) << "no cycle after the end";
    }
}

TEST(BuildLogFollower, TenPagesPerCycle) {
    FollowerFixture f;
    GrowingLog log(f, "b1", 2);
    log.grow(23);  // twelve pages
    f.follow(Status::failed);
    auto running = f.start(f.follower->run());
    EXPECT_EQ(f.logRequestCount(), 10u);
    EXPECT_EQ(f.state(), "following") << "more pages wait";
    EXPECT_FALSE(seed(f.engine).buildLogCache().at("b1").isComplete);

    f.executor.advance(BuildLogFollower::pollInterval);
    EXPECT_EQ(f.logRequestCount(), 12u);
    EXPECT_TRUE(running.isDone());
    EXPECT_EQ(f.state(), "finished");
    EXPECT_EQ(f.follower->lines(), log.lines());
    EXPECT_TRUE(seed(f.engine).buildLogCache().at("b1").isComplete);
}

TEST(BuildLogFollower, PausedWhileTheBudgetIsSpentSendingNothing) {
    FollowerFixture f;
    f.transport->respond("GET", f.logURL("b1"), logPage(1, 2));
    f.spendRequestBudget();
    f.follow(Status::succeeded);
    auto running = f.start(f.follower->run());
    EXPECT_EQ(f.state(), "paused");

    // The spent requests leave the 300-second window at its end.
    f.executor.advance(298);
    EXPECT_EQ(f.state(), "paused");
    EXPECT_EQ(f.logRequestCount(), 0u);
    EXPECT_FALSE(running.isDone());

    f.executor.advance(2);
    EXPECT_EQ(f.logRequestCount(), 1u);
    EXPECT_TRUE(running.isDone());
    EXPECT_EQ(f.state(), "finished");
    EXPECT_EQ(f.heardStates, (std::vector<std::string>{"paused", "finished"}));
}

TEST(BuildLogFollower, RateLimitAnswerPausesThenContinues) {
    FollowerFixture f;
    f.transport->respondOnce("GET", f.logURL("b1"),
                             ScriptedTransport::json(429, Json::object(), {{"Retry-After", "5"}}));
    f.transport->respond("GET", f.logURL("b1"), logPage(1, 2));
    f.follow(Status::building);
    auto running = f.start(f.follower->run());
    EXPECT_EQ(f.state(), "paused");
    EXPECT_EQ(f.logRequestCount(), 1u);

    // Cycles at 2 and 4 s fall into the five-second pause and send nothing.
    f.executor.advance(4);
    EXPECT_EQ(f.state(), "paused");
    EXPECT_EQ(f.logRequestCount(), 1u);

    f.executor.advance(2);
    EXPECT_EQ(f.logRequestCount(), 2u);
    EXPECT_EQ(f.state(), "following");
    EXPECT_EQ(f.follower->lines(), logLines(1, 2));
    running.cancel();
    f.executor.runUntilIdle();
}

TEST(BuildLogFollower, CancellingKeepsTheState) {
    struct Case {
        const char* name;
        bool duringRequest;  // else during the wait between cycles
    };
    for (const Case c : {Case{"during the wait", false}, Case{"during a page request", true}}) {
        SCOPED_TRACE(c.name);
        FollowerFixture f;
        f.transport->respond("GET", f.logURL("b1"), logPage(1, 2));
        f.follow(Status::building);
        auto running = f.start(f.follower->run());
        std::shared_ptr<ScriptedTransport::Hold> held;
        if (c.duringRequest) {
            held = f.transport->hold("GET", f.logURL("b1"));
            f.executor.advance(BuildLogFollower::pollInterval);
            ASSERT_TRUE(held->isWaiting());
        } else {
            f.executor.advance(1);
        }
        ASSERT_EQ(f.state(), "following");
        const CachedBuildLog stored = seed(f.engine).buildLogCache().at("b1");

        running.cancel();
        // The transport gives up on the request because its task went away.
        if (held) held->fail(CancelledError());
        f.executor.runUntilIdle();
        EXPECT_TRUE(running.isDone());
        EXPECT_EQ(f.state(), "following");
        EXPECT_EQ(f.heardStates, (std::vector<std::string>{"following"}));
        EXPECT_EQ(seed(f.engine).buildLogCache().at("b1"), stored);
        const std::size_t requests = f.logRequestCount();
        f.executor.advance(10);
        EXPECT_EQ(f.logRequestCount(), requests);
    }
}

TEST(BuildLogFollower, RetryStartsAgainWhereReadingStopped) {
    FollowerFixture f;
    f.transport->respond("GET", f.logURL("b1"), logPage(1, 3, true, "c1"));
    f.transport->respondOnce("GET", f.logURL("b1", "c1"),
                             ScriptedTransport::errorEnvelope(502, {"Bad gateway"}));
    f.follow(Status::building);
    f.run(f.follower->run());
    EXPECT_EQ(f.state(), "failed(" + CloudflareError::api(502, {"Bad gateway"}).description() + ")");
    EXPECT_EQ(f.follower->lines(), logLines(1, 3)) << "lines of the pages before the failure stay";
    EXPECT_EQ(seed(f.engine).buildLogCache().count("b1"), 0u) << "a failed cycle stores nothing";

    f.transport->respond("GET", f.logURL("b1", "c1"), logPage(4, 5));
    pollReports(f, "b1", Status::succeeded);
    f.heardStates.clear();
    f.run(f.follower->retry());
    EXPECT_EQ(f.heardStates, (std::vector<std::string>{"loading", "finished"}));
    EXPECT_EQ(f.sentCursors(), (std::vector<std::string>{"", "c1", "c1"}));
    EXPECT_EQ(f.follower->lines(), logLines(1, 5));

    // Once final, a retry ends at once.
    f.run(f.follower->retry());
    EXPECT_EQ(f.state(), "finished");
    EXPECT_EQ(f.logRequestCount(), 3u);
}

}  // namespace
}  // namespace tolvik::testing
