// The poll scheduler: which polls a tick runs, the deadlines it sets, the cost
// it asks of the request budget, and the online switch.

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/engine/TickTestSupport.h"
#include "support/EngineSeed.h"

namespace tolvik::testing {
namespace {

using workers::CloudflareAccount;
using workers::runningBuild;
using workers::stoppedBuild;

// Drives the engine's tick on a manual clock against scripted HTTP answers, then checks which
// requests went out and which deadlines the tick left behind. A deadline that is absent from its
// map, or lies in the distant past, counts as due, so a step held back for lack of budget leaves
// its entry alone and is tried again at the next tick. Tests single out one step by pushing the
// other deadlines 1e6 seconds ahead, and squeeze it by spending the budget of one access token
// down to an exact remainder. After the first tick, time moves through tickFor, which ticks every
// 5 seconds.
constexpr int budget = 1200;

// With tagged false the tag stays empty, so the Workers count as known but add no latest-builds
// batch to the cost of a refresh.
std::vector<Worker> knownWorkers(const std::string& accountID, int count, bool tagged) {
    std::vector<Worker> list;
    for (int i = 0; i < count; ++i) {
        std::optional<std::string> tag;
        if (tagged) tag = "tag" + std::to_string(i);
        list.push_back(Worker{"worker" + std::to_string(i), accountID, tag, std::nullopt, {}});
    }
    return list;
}

// Replaces the account's whole list. An empty list still creates the entry, which marks the
// account as known with no Workers, unlike an account that was never refreshed.
void seedWorkers(EngineFixture& f, const std::string& accountID, std::vector<Worker> list) {
    seed(f.engine).mutate<EngineProperty::workersByAccount>(
        [&](auto& byAccount) { byAccount[accountID] = std::move(list); });
}

// Only the step under test is due: the other deadlines lie far ahead.
void onlyWorkersDue(SchedulerFixture& f, const std::vector<std::string>& accountIDs) {
    seed(f.engine).nextAccountsPoll() = f.clock->now() + 1e6;
    // nextPoll is left without an entry for these accounts, which is what makes their Workers
    // refresh due at the next tick.
    for (const auto& id : accountIDs) seed(f.engine).nextUsagePoll()[id] = f.clock->now() + 1e6;
}

// Leaves nextUsagePoll untouched, so usage is due at once. The Workers refresh is put off, and the
// empty Workers list leaves no running Build to poll either.
void onlyUsageDue(SchedulerFixture& f, const std::vector<std::string>& accountIDs) {
    seed(f.engine).nextAccountsPoll() = f.clock->now() + 1e6;
    for (const auto& id : accountIDs) {
        seed(f.engine).nextPoll()[id] = f.clock->now() + 1e6;
        seedWorkers(f, id, {});
    }
}

// A full Workers refresh reads the same URL as a building poll, so the counts in these tests
// include the request of the first refresh.
std::size_t buildPolls(const EngineFixture& f, const std::string& accountID, const std::string& tag) {
    return f.transport->requestCount("GET", workers::buildsURL(accountID, tag));
}

TEST(TickTest, FirstTickRunsEveryPollOnce) {
    SchedulerFixture f;
    // Taken before the tick, because the deadlines below count from the moment the tick started.
    const Date now = f.clock->now();
    // Being current gives a1 the 300 s usage interval; a2 gets 900 s.
    seedCurrentAccount(f, "a1");

    f.tick();

    // Counted per user asked: one stored user gives one request here, two users give two in the
    // budget test below.
    EXPECT_EQ(f.accountsRefreshes(), 1u);
    EXPECT_EQ(f.workersRefreshes("a1"), 1u);
    EXPECT_EQ(f.workersRefreshes("a2"), 1u);
    EXPECT_EQ(f.usageRefreshes("a1"), 1u);
    EXPECT_EQ(f.usageRefreshes("a2"), 1u);
    EXPECT_EQ(seed(f.engine).nextAccountsPoll(), now + 600);
    EXPECT_EQ(seed(f.engine).nextPoll().at("a1"), now + 15);
    // First refreshes are full.
    EXPECT_EQ(seed(f.engine).nextFullPoll().at("a2"), now + 300);
    EXPECT_EQ(seed(f.engine).nextUsagePoll().at("a1"), now + 300);
    EXPECT_EQ(seed(f.engine).nextUsagePoll().at("a2"), now + 900);
    EXPECT_FALSE(seed(f.engine).isTicking());
}

// Covers both ways a tick can return without work: the engine is offline, or an earlier tick is
// still suspended in a request.
TEST(TickTest, TickOfflineOrDuringAnotherTickChangesNothing) {
    SchedulerFixture f;
    f.engine->setOnline(false);
    f.tick();
    EXPECT_TRUE(f.transport->requests().empty());
    // The skipped tick must not move deadlines, otherwise the polls would not be due when the
    // engine comes back online.
    EXPECT_EQ(seed(f.engine).nextAccountsPoll(), Date::distantPast());
    EXPECT_TRUE(seed(f.engine).nextPoll().empty());
    EXPECT_TRUE(seed(f.engine).nextUsagePoll().empty());

    f.engine->setOnline(true);
    // Holding the first accounts page keeps the first tick suspended in the middle of its work,
    // with its ticking flag set.
    auto held = f.transport->hold("GET", accountsPageURL(1));
    auto first = f.start(f.engine->tick());
    ASSERT_TRUE(held->isWaiting());
    EXPECT_TRUE(seed(f.engine).isTicking());

    auto second = f.start(f.engine->tick());
    // Done without running the executor: the second call returns at once and does not queue behind
    // the first.
    EXPECT_TRUE(second.isDone());
    EXPECT_EQ(f.transport->requests().size(), 1u);

    held->release();
    f.executor.runUntilIdle();
    EXPECT_TRUE(first.isDone());
    EXPECT_FALSE(seed(f.engine).isTicking());
    EXPECT_EQ(f.workersRefreshes("a1"), 1u) << "the second tick ran nothing of its own";
}

// The accounts step needs every user to be free before it asks for any of them. The deadline stays
// put while one is blocked, so the step is tried again at each tick.
TEST(TickTest, OneUserWithoutBudgetHoldsTheAccountsRefreshBackForEverybody) {
    struct Case {
        const char* name;
        // Blocks u2 and returns how long until it is free again.
        std::function<double(SchedulerFixture&)> block;
    };
    const Case cases[] = {
        {"budget spent",
         [](SchedulerFixture& f) {
             // The budget is counted per access token, hence access-u2 here and the plain user id
             // in the backoff case. Requests leave the window after 300 s.
             f.spend("access-u2", budget);
             return 300.0;
         }},
        {"rate-limit backoff",
         [](SchedulerFixture& f) {
             seed(f.engine).recordRateLimit("u2", 60);
             return 60.0;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SchedulerFixture f;
        seedUser(f, "u2");
        const double blockedFor = c.block(f);
        const Date begin = f.clock->now();

        f.tick();
        EXPECT_EQ(f.accountsRefreshes(), 0u);
        // Still the initial value: a step that was held back sets no new deadline.
        EXPECT_EQ(seed(f.engine).nextAccountsPoll(), Date::distantPast());
        EXPECT_EQ(f.workersRefreshes("a1"), 1u) << "u1's own polls go on";

        // Stops one tick short of the release: at 295 s for the spent budget, at 55 s for the
        // backoff.
        f.tickFor(blockedFor - 5);
        EXPECT_EQ(f.accountsRefreshes(), 0u) << "retried at every tick, still blocked";

        f.tickFor(5);
        EXPECT_EQ(f.accountsRefreshes(), 2u) << "both users asked";
        // Counted from the tick that finally ran: 300 + 600 = 900 s after the start for the spent
        // budget, 60 + 600 = 660 s for the backoff.
        EXPECT_EQ(seed(f.engine).nextAccountsPoll(), begin + blockedFor + 600);
    }
}

// Having nobody to ask is a finished step, not a blocked one. Its deadline moves by the usual 600
// s, so it does not come up again at each tick.
TEST(TickTest, AccountsStepWithoutStoredUsersStillMovesItsDeadline) {
    SchedulerFixture f(withoutUsers);
    f.tick();
    EXPECT_TRUE(f.transport->requests().empty());
    EXPECT_EQ(seed(f.engine).nextAccountsPoll(), f.clock->now() + 600);
}

// The tick asks for what a refresh sends before it asks again itself: the
// scripts list, and in a normal refresh one latest-builds batch per 20 known
// tagged Workers. The Workers it then reads are asked for by the refresh.
TEST(TickTest, WorkersRefreshAsksTheBudgetForWhatItSendsBeforeItAsksAgain) {
    struct Case {
        const char* name;
        std::optional<int> knownWorkers;  // nullopt: never refreshed
        bool tagged;
        // Marks the account as unable to read latest Builds, which turns its next due refresh into
        // a full one.
        bool latestBuildsUnavailable;
        bool full;
        // One for the scripts list, plus in a normal refresh the tagged Workers divided by 20,
        // rounded up: 21 give 1 + 2 = 3 and 45 give 1 + 3 = 4. A full refresh asks for 1 even with
        // 400 Workers.
        int cost;
    };
    const Case cases[] = {
        {"first refresh", std::nullopt, true, false, true, 1},
        {"no Workers, normal", 0, true, false, false, 1},
        {"no Workers, full", 0, true, true, true, 1},
        {"20 tagged Workers, normal", 20, true, false, false, 2},
        {"20 tagged Workers, full", 20, true, true, true, 1},
        {"21 tagged Workers, normal", 21, true, false, false, 3},
        {"45 tagged Workers, normal", 45, true, false, false, 4},
        {"45 untagged Workers, normal", 45, false, false, false, 1},
        {"400 tagged Workers, full", 400, true, true, true, 1},
    };
    for (const auto& c : cases) {
        // Spare 0 leaves exactly the cost, which must be enough; -1 leaves one request less, which
        // must hold the refresh back.
        for (int spare : {0, -1}) {
            SCOPED_TRACE(::testing::Message() << c.name << ", budget left " << c.cost + spare);
            SchedulerFixture f({"a1"});
            onlyWorkersDue(f, {"a1"});
            // Without a value no list is seeded at all, which makes the account's first refresh a
            // full one. A count of 0 seeds an empty list and stays normal.
            if (c.knownWorkers) seedWorkers(f, "a1", knownWorkers("a1", *c.knownWorkers, c.tagged));
            if (c.latestBuildsUnavailable) seed(f.engine).latestBuildsUnavailable().insert("a1");
            // For cost 4 and spare -1 this spends 1200 - 4 + 1 = 1197 requests and leaves 3.
            f.spend("access-u1", budget - c.cost - spare);
            const Date now = f.clock->now();

            f.tick();

            const bool runs = spare == 0;
            EXPECT_EQ(f.workersRefreshes("a1"), runs ? 1u : 0u);
            if (runs) {
                EXPECT_EQ(seed(f.engine).nextPoll().at("a1"), now + 15);
                // A normal refresh writes no full deadline, so the presence of the entry tells the
                // two kinds apart.
                EXPECT_EQ(seed(f.engine).nextFullPoll().contains("a1"), c.full);
                if (c.full) {
                    EXPECT_EQ(seed(f.engine).nextFullPoll().at("a1"), now + 300);
                }
            } else {
                EXPECT_FALSE(seed(f.engine).nextPoll().contains("a1")) << "deadline unchanged";
                EXPECT_FALSE(seed(f.engine).nextFullPoll().contains("a1"));
            }
        }
    }
}

TEST(TickTest, AccountWithoutLatestBuildsGetsAFullRefreshEvery300Seconds) {
    SchedulerFixture f({"a1"});
    // A day old, so none of the Builds is in progress and no building poll adds requests to the
    // counts.
    const Date t = f.clock->now() - 86400;
    CloudflareAccount cf{f, "a1", {}};
    cf.scripts = {{"api", "tag-api", t, {{"d1", t}}, {}}, {"site", "tag-site", t, {{"d2", t}}, {}}};
    cf.publish();
    f.transport->respond("GET", workers::latestBuildsURL("a1", cf.tags()),
                         ScriptedTransport::errorEnvelope(403, {"Forbidden"}));
    // Full refreshes read a Worker's deployments and the normal ones here do not, so requests to
    // this URL count the full refreshes.
    const std::string deployments = workers::deploymentsURL("a1", "api");

    f.tick();
    EXPECT_EQ(f.transport->requestCount("GET", deployments), 1u);
    // The first refresh was full. The normal one at 15 s is the one that asks for latest Builds,
    // gets the 403 and marks the account.
    f.tickFor(15);
    EXPECT_TRUE(seed(f.engine).latestBuildsUnavailable().contains("a1"));

    f.tickFor(600 - 15);
    // Full at 0, 300 and 600 s; normal ones every 15 s in between.
    EXPECT_EQ(f.transport->requestCount("GET", deployments), 3u);
    // One at 0 s and one every 15 s up to 600 s: 600 / 15 + 1 = 41.
    EXPECT_EQ(f.workersRefreshes("a1"), 41u);

    // Latest Builds are back: the account returns to normal refreshes only.
    cf.publish();
    f.tickFor(600);
    EXPECT_FALSE(seed(f.engine).latestBuildsUnavailable().contains("a1"));
    // Still 3: the full refresh that would have come at 900 s is dropped, because a normal refresh
    // has read latest Builds again by then.
    EXPECT_EQ(f.transport->requestCount("GET", deployments), 3u);
    EXPECT_EQ(f.workersRefreshes("a1"), 81u);
}

TEST(TickTest, WorkerWithBuildInProgressIsPolledEvery10SecondsUntilItEnds) {
    SchedulerFixture f({"a1"});
    const Date t = f.clock->now() - 600;
    CloudflareAccount cf{f, "a1", {}};
    cf.scripts = {{"api", "tag-api", t, {{"d1", t - 3600}}, {runningBuild("b1", t)}}};
    cf.publish();
    onlyWorkersDue(f, {"a1"});

    // The first (full) refresh finds the Build running. The building step ran
    // before it, so the Worker is polled from the next tick on.
    f.tick();
    ASSERT_TRUE(seed(f.engine).worker("a1/api")->hasBuildInProgress());
    // This one request belongs to the full refresh, not to the building step.
    EXPECT_EQ(buildPolls(f, "a1", "tag-api"), 1u);
    EXPECT_TRUE(seed(f.engine).nextBuildPoll().empty());
    // Only the building step from here on.
    seed(f.engine).nextPoll()["a1"] = f.clock->now() + 1e6;

    const Date first = f.clock->now() + 5;
    f.tickFor(5);
    EXPECT_EQ(buildPolls(f, "a1", "tag-api"), 2u);
    // The poll interval runs from the tick that polled, 5 s after the first one, so the next poll
    // is at 15 s.
    EXPECT_EQ(seed(f.engine).nextBuildPoll().at("a1/api"), first + 10);
    f.tickFor(20);  // polls at 15 and 25
    // The request of the full refresh plus the building polls at 5, 15 and 25 s.
    EXPECT_EQ(buildPolls(f, "a1", "tag-api"), 4u);

    cf.script("api").builds = {stoppedBuild("b1", t, "success", 60)};
    cf.publish();
    f.tickFor(10);  // the poll at 35 sees the end
    EXPECT_EQ(buildPolls(f, "a1", "tag-api"), 5u);
    EXPECT_FALSE(seed(f.engine).worker("a1/api")->hasBuildInProgress());
    EXPECT_TRUE(seed(f.engine).nextBuildPoll().contains("a1/api")) << "still in that tick's snapshot";

    // The tick at 40 s no longer finds the Worker building and drops its deadline; the minute
    // after that proves polling has stopped.
    f.tickFor(5);
    EXPECT_TRUE(seed(f.engine).nextBuildPoll().empty());
    f.tickFor(60);
    EXPECT_EQ(buildPolls(f, "a1", "tag-api"), 5u);
}

TEST(TickTest, BuildingWorkerWaitsForBudget) {
    SchedulerFixture f({"a1"});
    const Date t = f.clock->now() - 600;
    CloudflareAccount cf{f, "a1", {}};
    cf.scripts = {{"api", "tag-api", t, {}, {runningBuild("b1", t)}}};
    cf.publish();
    onlyWorkersDue(f, {"a1"});
    f.tick();
    seed(f.engine).nextPoll()["a1"] = f.clock->now() + 1e6;

    // Tops the token up to exactly the budget: if the first refresh logged 4 requests, 1196 are
    // spent here.
    f.spend("access-u1", budget - seed(f.engine).requestLog()->count("access-u1", f.clock->now()));
    f.tickFor(5);
    EXPECT_EQ(buildPolls(f, "a1", "tag-api"), 1u);
    // With no deadline written, the poll stays due and is tried again at each tick.
    EXPECT_FALSE(seed(f.engine).nextBuildPoll().contains("a1/api"));

    // The spent requests leave the window; the poll runs at the first tick after.
    f.tickFor(300);
    // The clock stands at 305 s. The poll ran at 300 s and its next deadline is 310 s, so just one
    // was added.
    EXPECT_EQ(buildPolls(f, "a1", "tag-api"), 2u);
}

// Counting from the end of a slow poll would stretch the interval by the time the request took.
TEST(TickTest, DeadlinesCountFromTheTicksStartHoweverLongItsPollsTake) {
    SchedulerFixture f({"a1"});
    const Date t = f.clock->now() - 600;
    CloudflareAccount cf{f, "a1", {}};
    cf.scripts = {{"api", "tag-api", t, {}, {runningBuild("b1", t)}}};
    cf.publish();
    onlyWorkersDue(f, {"a1"});
    f.tick();
    seed(f.engine).nextPoll()["a1"] = f.clock->now() + 1e6;

    f.executor.advance(5);
    const Date tickStart = f.clock->now();
    auto held = f.transport->hold("GET", workers::buildsURL("a1", "tag-api"));
    auto slow = f.start(f.engine->tick());
    ASSERT_TRUE(held->isWaiting());
    // Twelve seconds pass while the request is held, more than the 10 s interval.
    f.executor.advance(12);
    held->release();
    f.executor.runUntilIdle();
    ASSERT_TRUE(slow.isDone());
    // Lies 2 s in the past by now, since the clock reads tickStart + 12.
    EXPECT_EQ(seed(f.engine).nextBuildPoll().at("a1/api"), tickStart + 10);

    // The next tick finds that deadline already behind it.
    f.tick();
    // The full refresh, the slow poll and this tick's poll.
    EXPECT_EQ(buildPolls(f, "a1", "tag-api"), 3u);
}

// A failure moves the deadline like a success does, so a failing endpoint is asked every 15 s and
// not every 5 s.
TEST(TickTest, FailedPollIsRetriedAfterItsIntervalNotAtTheNextTick) {
    SchedulerFixture f({"a1"});
    onlyWorkersDue(f, {"a1"});
    f.transport->respond("GET", workers::scriptsURL("a1"),
                         ScriptedTransport::errorEnvelope(500, {"Internal"}));

    f.tick();
    f.tickFor(10);
    // The ticks at 5 and 10 s sent nothing; the one at 15 s below retries.
    EXPECT_EQ(f.workersRefreshes("a1"), 1u);
    f.tickFor(5);
    EXPECT_EQ(f.workersRefreshes("a1"), 2u);
}

TEST(TickTest, UsageOfTheCurrentAccountEvery300SecondsOthersEvery900) {
    struct Case {
        const char* name;
        std::optional<std::string> current;
        // With both ends counted, 1800 / 300 + 1 = 7 for the current account and 1800 / 900 + 1 =
        // 3 for another.
        std::size_t a1Refreshes;
        std::size_t a2Refreshes;
    };
    // Ticks at 0, 5, …, 1800 s.
    const Case cases[] = {
        {"a1 current", "a1", 7, 3},
        {"no current account", std::nullopt, 3, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SchedulerFixture f;
        seedCurrentAccount(f, c.current);
        // The accounts refresh would pick a current account.
        seed(f.engine).nextAccountsPoll() = f.clock->now() + 1e6;

        f.tick();
        f.tickFor(1800);

        EXPECT_EQ(f.usageRefreshes("a1"), c.a1Refreshes);
        EXPECT_EQ(f.usageRefreshes("a2"), c.a2Refreshes);
    }
}

// Workers, Durable Objects, R2, KV and D1 on the free plan: five analytics
// queries that may each be sent twice (the account-budget retry), and the
// observability count.
TEST(TickTest, UsageWaitsForBudgetOfEveryRequestItMaySend) {
    // Five queries twice plus the count make 5 * 2 + 1 = 11, so 10 is one short although fewer
    // requests may be sent in the end.
    for (int left : {11, 10}) {
        SCOPED_TRACE(left);
        SchedulerFixture f({"a1"});
        onlyUsageDue(f, {"a1"});
        f.spend("access-u1", budget - left);

        f.tick();

        EXPECT_EQ(f.usageRefreshes("a1"), left == 11 ? 1u : 0u);
        EXPECT_EQ(seed(f.engine).nextUsagePoll().contains("a1"), left == 11);
    }
}

TEST(TickTest, PausedUsageWaitsForThePauseWithoutAskingTheBudget) {
    SchedulerFixture f({"a1"});
    onlyUsageDue(f, {"a1"});
    const Date pauseEnd = f.clock->now() + 1000;
    seed(f.engine).analyticsBackoffUntil()["u1"] = pauseEnd;
    // With the budget gone, a step that asked it first would leave no deadline, as the test above
    // shows. The entry checked below proves that the pause is looked at first.
    f.spend("access-u1", budget);

    f.tick();

    EXPECT_EQ(f.usageRefreshes("a1"), 0u);
    EXPECT_EQ(seed(f.engine).nextUsagePoll().at("a1"), pauseEnd);
}

// When the analytics budget runs out during the refresh, the end of the resulting pause replaces
// the regular interval as the next deadline.
TEST(TickTest, RefreshThatEndsInAPauseMovesTheDeadlineToThePausesEnd) {
    SchedulerFixture f;
    onlyUsageDue(f, {"a1", "a2"});
    seed(f.engine).nextUsagePoll().clear();
    seedCurrentAccount(f, "a1");
    // Keeps the current account out of the way, so the requests counted below belong to a2.
    seed(f.engine).nextUsagePoll()["a1"] = f.clock->now() + 1e6;
    // Both the user's and the account's analytics budgets are exhausted.
    f.transport->respond(
        "POST", graphQLEndpoint(),
        ScriptedTransport::json(200, {{"data", nullptr},
                                      {"errors", Json::array({{{"message", "budget exceeded"},
                                                               {"extensions", {{"code", "budget"}}}}})}}));
    const Date now = f.clock->now();

    f.tick();

    EXPECT_EQ(f.usageRefreshes("a2"), 2u) << "the user's budget, then the account's";
    // Sooner than the 900 s of an account that is not current.
    EXPECT_EQ(seed(f.engine).nextUsagePoll().at("a2"), now + 300);
}

// Going offline clears nothing. The change back to online clears the Workers, full and usage
// deadlines, which makes those polls due, and leaves the rest of the scheduler's state as it was.
TEST(TickTest, GoingOfflineAndBackOnlineMakesWorkersAndUsageDue) {
    SchedulerFixture f;
    f.tick();
    seed(f.engine).latestBuildsUnavailable().insert("a2");
    seed(f.engine).nextBuildPoll()["a1/api"] = f.clock->now() + 10;
    const auto accountsDeadline = seed(f.engine).nextAccountsPoll();
    const auto polled = seed(f.engine).polledEpoch();

    f.engine->setOnline(true);
    EXPECT_EQ(seed(f.engine).onlineEpoch(), 0) << "no change, no new epoch";
    EXPECT_EQ(seed(f.engine).nextPoll().size(), 2u);

    f.engine->setOnline(false);
    EXPECT_FALSE(f.engine->isOnline());
    // The deadlines survive the switch to offline; ticks simply do nothing until the engine is
    // online again.
    EXPECT_EQ(seed(f.engine).nextPoll().size(), 2u);
    f.tickFor(60);
    EXPECT_EQ(f.workersRefreshes("a1"), 1u);

    f.engine->setOnline(true);
    EXPECT_TRUE(f.engine->isOnline());
    EXPECT_EQ(seed(f.engine).onlineEpoch(), 1);
    EXPECT_TRUE(seed(f.engine).nextPoll().empty());
    EXPECT_TRUE(seed(f.engine).nextFullPoll().empty());
    EXPECT_TRUE(seed(f.engine).nextUsagePoll().empty());
    // Kept along with the accounts deadline, the latest-builds mark and the polled epoch.
    EXPECT_EQ(seed(f.engine).nextBuildPoll().size(), 1u);
    EXPECT_EQ(seed(f.engine).nextAccountsPoll(), accountsDeadline);
    EXPECT_TRUE(seed(f.engine).latestBuildsUnavailable().contains("a2"));
    EXPECT_EQ(seed(f.engine).polledEpoch(), polled);

    f.tick();
    EXPECT_EQ(f.workersRefreshes("a1"), 2u);
    EXPECT_EQ(f.workersRefreshes("a2"), 2u);
    EXPECT_EQ(f.usageRefreshes("a1"), 2u);
    EXPECT_EQ(f.usageRefreshes("a2"), 2u);
    EXPECT_EQ(f.accountsRefreshes(), 1u) << "the account list keeps its rhythm";
    // a2 could not read its latest Builds: its catch-up refresh is full.
    EXPECT_TRUE(seed(f.engine).nextFullPoll().contains("a2"));
    // a1 already has its Workers and can read latest Builds, so a normal refresh is enough to
    // catch up.
    EXPECT_FALSE(seed(f.engine).nextFullPoll().contains("a1"));
}

// The ticking flag has to be cleared on every way out of a tick. If it stayed set, later ticks
// would return at once, as they do during a running tick.
TEST(TickTest, TickThatEndsEarlyStillLetsTheNextOneRun) {
    struct Case {
        const char* name;
        bool destroy;  // else cancel
    };
    for (const Case c : {Case{"cancelled", false}, Case{"task destroyed", true}}) {
        SCOPED_TRACE(c.name);
        SchedulerFixture f({"a1"});
        onlyWorkersDue(f, {"a1"});
        auto held = f.transport->hold("GET", workers::scriptsURL("a1"));
        std::optional<StartedTask<void>> running = f.start(f.engine->tick());
        ASSERT_TRUE(held->isWaiting());
        ASSERT_TRUE(seed(f.engine).isTicking());

        if (c.destroy) {
            // Destroying a suspended coroutine runs only the destructors of its live locals. Code
            // after the suspension point is never reached, so the flag cannot be reset there.
            running.reset();
        } else {
            running->cancel();
            // The cancelled tick is still waiting for the held answer and can end only once it
            // arrives.
            held->release();
            f.executor.runUntilIdle();
            ASSERT_TRUE(running->isDone());
        }

        EXPECT_FALSE(seed(f.engine).isTicking());
        f.tickFor(15);
        // The request of the interrupted tick and one more within the following 15 s.
        EXPECT_EQ(f.workersRefreshes("a1"), 2u);
    }
}

}  // namespace
}  // namespace tolvik::testing
