/*
 * Runs usage refreshes on a scripted engine and checks what each leaves behind: merged items,
 * errors, the loading set, the next poll, pauses, alerts and saved state. Each refresh test
 * scripts its answers first, then either runs the refresh to its end or holds the KV answer and
 * looks at the engine midway. Answers and holds must be in place before a refresh starts, because
 * its requests go out as soon as it runs. Time comes from the fixture's clock, so stamps and due
 * times are compared exactly. Results are read through the engine's public views where they exist,
 * and seed() reaches the state behind them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "TolvikCore/Support/Log.h"
#include "core/usage/UsageRefreshFakes.h"
#include "support/EngineSeed.h"

namespace tolvik::testing {
namespace {

// Has to match the persisted defaults that the fixture applies: expected query counts are derived
// from this list, so a change in default hiding must be repeated here.
const std::vector<UsageService> shownByDefault{UsageService::workers, UsageService::r2, UsageService::d1,
                                               UsageService::kv, UsageService::durableObjects};

bool isShownByDefault(UsageService service) {
    return std::find(shownByDefault.begin(), shownByDefault.end(), service) != shownByDefault.end();
}

// An account without a usage entry counts as having no items, so this can be asked before anything
// was merged.
bool hasItemsOf(const MonitorEngine& engine, const std::string& accountID, UsageService service) {
    auto usage = engine.usageByAccount().find(accountID);
    return usage != engine.usageByAccount().end() && !usage->second.itemsFor(service).empty();
}

// Gives nullopt both when the account has no errors at all and when just this service has none.
// The error is returned by value, so it stays usable after a later refresh changes the map.
std::optional<CloudflareError> errorOf(const MonitorEngine& engine, const std::string& accountID,
                                       UsageService service) {
    auto errors = engine.usageErrorsByAccount().find(accountID);
    if (errors == engine.usageErrorsByAccount().end()) return std::nullopt;
    auto error = errors->second.find(service);
    if (error == errors->second.end()) return std::nullopt;
    return error->second;
}

// Picks by identifier prefix: "usage-a1-kv.writes" counts, while notices of other kinds are passed
// over.
std::vector<EngineNotification> usageNotices(const UsageRefreshFixture& f) {
    std::vector<EngineNotification> notices;
    for (const auto& notification : f.notifications->posted()) {
        if (notification.identifier.starts_with("usage-")) notices.push_back(notification);
    }
    return notices;
}

TEST(UsageRefresh, CallsWhileOneRunsJoinItAndSendOneSetOfRequests) {
    UsageRefreshFixture f;
    seedCurrentAccount(f, "a1");
    // Without this the widget checks at the end would have no published data to look at.
    f.engine->startPublishingWidgetData();
    // KV is the one answer held back, which freezes the refresh at a point where the other
    // services are done.
    auto kv = f.transport->hold("POST", graphQLURL("KVUsage"));
    const Date start = f.clock->now();

    auto first = f.start(seed(f.engine).refreshUsage("a1", false));
    // The five seconds separate the two calls and also tell start from end: a stamp taken at
    // completion would read start + 5.
    f.executor.advance(5);
    auto second = f.start(seed(f.engine).refreshUsage("a1", false));

    // Everything but KV is merged while KV is still out; the loading set says so.
    EXPECT_FALSE(first.isDone());
    EXPECT_FALSE(second.isDone());
    // Hidden services aren't in the loading set either, so KV alone is left.
    EXPECT_EQ(seed(f.engine).usageLoadingByAccount().at("a1"), std::set<UsageService>{UsageService::kv});
    EXPECT_TRUE(hasItemsOf(*f.engine, "a1", UsageService::workers));
    EXPECT_FALSE(f.engine->usageByAccount().at("a1").fetchedAt);

    kv->release();
    f.executor.runUntilIdle();

    ASSERT_TRUE(first.isDone());
    ASSERT_TRUE(second.isDone());
    // Two calls were made, yet each shown service was asked once and the hidden ones not at all. A
    // second call that didn't join would make these counts 2.
    for (UsageService service : UsageService::allCases())
        EXPECT_EQ(f.queries(service), isShownByDefault(service) ? 1u : 0u) << service.rawValue();
    const AccountUsage& usage = f.engine->usageByAccount().at("a1");
    for (UsageService service : shownByDefault)
        EXPECT_FALSE(usage.itemsFor(service).empty()) << service.rawValue();
    // The stamp is the moment the refresh began, not the moment KV answered.
    EXPECT_EQ(usage.fetchedAt, start);
    EXPECT_EQ(usage.planSource, PlanSource::assumed);
    EXPECT_FALSE(seed(f.engine).usageLoadingByAccount().contains("a1"));
    EXPECT_TRUE(seed(f.engine).usageRefreshTasks().empty());
    // 300 seconds is the delay for the current account, counted from the same start as the stamp.
    EXPECT_EQ(seed(f.engine).nextUsagePoll().at("a1"), start + 300);
    ASSERT_TRUE(f.state->stored());
    EXPECT_EQ(f.state->stored()->usage.at("a1"), usage);
    // Both levels are optional, and ASSERT ends the test here before the lines below would
    // dereference an empty one.
    ASSERT_TRUE(f.widgets->current && f.widgets->current->account);
    EXPECT_EQ(f.widgets->current->account->usageFetchedAt, start);
    EXPECT_EQ(f.widgets->current->account->usage, f.engine->shownUsage("a1"));
}

TEST(UsageRefresh, ForcedRefreshCancelsTheRunningOneAndStartsAnew) {
    UsageRefreshFixture f;
    seedCurrentAccount(f, "a1");
    // 90 % of the Free plan's daily requests: an alert once a refresh completes.
    f.transport->respond("POST", graphQLURL("WorkersUsage"), workersAnalytics(90'000));
    // Holds on the same key are used up in order: the first catches the KV query of the plain
    // refresh, the second that of the forced one.
    auto firstKV = f.transport->hold("POST", graphQLURL("KVUsage"));
    auto secondKV = f.transport->hold("POST", graphQLURL("KVUsage"));

    auto plain = f.start(seed(f.engine).refreshUsage("a1", false));
    ASSERT_TRUE(hasItemsOf(*f.engine, "a1", UsageService::workers));
    // Moves the clock so that the two refreshes have different start times; otherwise the final
    // stamp couldn't show which of them wrote it.
    f.executor.advance(30);
    const Date forcedStart = f.clock->now();
    auto forced = f.start(seed(f.engine).refreshUsage("a1", true));

    // The running refresh keeps its in-flight request; the forced call waits for
    // it to end before it starts its own.
    EXPECT_FALSE(plain.isDone());
    // Still one Workers query: the forced refresh hasn't sent anything while the old one is
    // ending.
    EXPECT_EQ(f.queries(UsageService::workers), 1u);
    firstKV->release();
    f.executor.runUntilIdle();

    EXPECT_TRUE(plain.isDone());
    EXPECT_FALSE(forced.isDone());
    // The second Workers query shows that the forced refresh is under way; it now waits at its own
    // KV hold.
    EXPECT_EQ(f.queries(UsageService::workers), 2u);
    // The cancelled refresh stamped nothing and raised nothing; what it merged stays.
    EXPECT_FALSE(f.engine->usageByAccount().at("a1").fetchedAt);
    EXPECT_TRUE(usageNotices(f).empty());
    EXPECT_TRUE(hasItemsOf(*f.engine, "a1", UsageService::workers));
    // KV answered after the cancellation: its result is not merged.
    EXPECT_FALSE(hasItemsOf(*f.engine, "a1", UsageService::kv));
    // A cancelled refresh doesn't schedule a poll, so there is no entry until the forced one
    // completes.
    EXPECT_FALSE(seed(f.engine).nextUsagePoll().contains("a1"));
    // Cancellation isn't recorded as a failure of the service that was still out.
    EXPECT_TRUE(f.engine->usageErrorsByAccount().empty());

    secondKV->release();
    f.executor.runUntilIdle();
    ASSERT_TRUE(forced.isDone());
    EXPECT_EQ(f.engine->usageByAccount().at("a1").fetchedAt, forcedStart);
    EXPECT_EQ(seed(f.engine).nextUsagePoll().at("a1"), forcedStart + 300);
    // Both refreshes merged the same 90,000 requests, but the alert belongs to completion, so
    // exactly one is posted.
    EXPECT_EQ(usageNotices(f).size(), 1u);
    EXPECT_EQ(f.queries(UsageService::kv), 2u);
    EXPECT_TRUE(seed(f.engine).usageRefreshTasks().empty());
}

TEST(UsageRefresh, ForcedCallsInARowLeaveOneRefreshThatSends) {
    UsageRefreshFixture f;
    // Both calls start before either refresh task has run: the second cancels
    // the first before it sends anything.
    auto first = startTask(f.executor, seed(f.engine).refreshUsage("a1", true));
    auto second = startTask(f.executor, seed(f.engine).refreshUsage("a1", true));
    f.executor.runUntilIdle();

    ASSERT_TRUE(first.isDone());
    ASSERT_TRUE(second.isDone());
    // Had the first refresh sent its queries before it was cancelled, these counts would be 2.
    for (UsageService service : shownByDefault) EXPECT_EQ(f.queries(service), 1u) << service.rawValue();
    EXPECT_TRUE(f.engine->usageByAccount().at("a1").fetchedAt);
    EXPECT_TRUE(seed(f.engine).usageRefreshTasks().empty());
}

TEST(UsageRefresh, OneFailingServiceFailsAloneAndKeepsItsItems) {
    UsageRefreshFixture f;
    ScopedLogCapture log;
    const Date now = f.clock->now();
    // KV was near its limit at the last refresh; its items must survive the failure.
    UsageItem oldWrites = usageItem(UsageService::kv, "writes", 900, 1000, now);
    // Seeds usage as an earlier refresh would have left it, but without a fetch time, so the stamp
    // checked below can come only from this refresh.
    seed(f.engine).assign<EngineProperty::usageByAccount>(std::map<std::string, AccountUsage>{
        {"a1", AccountUsage{WorkersPlan::free, PlanSource::assumed, {oldWrites}, std::nullopt}}});
    // Fails one KV query. The next one falls back to the fixture's standing empty answer, which
    // the second refresh below relies on.
    f.transport->respondOnce("POST", graphQLURL("KVUsage"),
                             ScriptedTransport::errorEnvelope(500, {"internal error"}));

    f.run(seed(f.engine).refreshUsage("a1", false));

    auto error = errorOf(*f.engine, "a1", UsageService::kv);
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->is(CloudflareError::Kind::api));
    // The failure stays with KV; no other service gets an entry.
    EXPECT_EQ(f.engine->usageErrorsByAccount().at("a1").size(), 1u);
    EXPECT_TRUE(log.contains("kv usage for account a1 couldn't be read: api(status: 500"));
    const AccountUsage& usage = f.engine->usageByAccount().at("a1");
    EXPECT_EQ(usage.itemsFor(UsageService::kv), std::vector<UsageItem>{oldWrites});
    EXPECT_FALSE(usage.itemsFor(UsageService::d1).empty());
    // One failing service doesn't stop the fetch from counting as done.
    EXPECT_EQ(usage.fetchedAt, now);
    // No account is current here, so the longer delay of 900 seconds applies. The poll is
    // scheduled although KV failed, because KV still has its earlier items; compare
    // IncompleteUsageKeepsTheNextPoll, where the failed service has none.
    EXPECT_EQ(seed(f.engine).nextUsagePoll().at("a1"), now + 900);
    // Alerts look at the whole usage, the kept KV item included.
    auto notices = usageNotices(f);
    // The kept item stands at 900 of 1000, or 90 %, while the fresh answers measure 0, so KV
    // writes is the one metric to alert on.
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].identifier, "usage-a1-kv.writes");

    // The next successful fetch of KV clears its error.
    f.executor.advance(60);
    f.run(seed(f.engine).refreshUsage("a1", false));
    EXPECT_FALSE(errorOf(*f.engine, "a1", UsageService::kv));
    // The empty answer measures 0 writes, so the fresh items replace the old 900 instead of being
    // added to it.
    EXPECT_NE(f.engine->usageByAccount().at("a1").itemsFor(UsageService::kv),
              std::vector<UsageItem>{oldWrites});
}

TEST(UsageRefresh, WorkersUnauthorizedForEveryUserFailsEveryUnfinishedService) {
    UsageRefreshFixture f;
    seedUser(f, "u2");
    // Makes both u1 and u2 able to serve the account, which gives the refresh a second user to
    // turn to.
    seed(f.engine).assign<EngineProperty::accounts>(std::vector<Account>{{"a1", "Account 1", "u1", {"u2"}}});
    // Lets token renewal succeed, so a 401 leads to a retry with the new token instead of ending
    // at the renewal.
    scriptTokenAnswer(f, tokenAnswer("renewed", "renewed-refresh", 3600));
    f.transport->respond("POST", graphQLURL("WorkersUsage"), ScriptedTransport::json(401, {}));

    f.run(seed(f.engine).refreshUsage("a1", false));

    // Both users were tried (and each once more with a renewed token).
    EXPECT_EQ(f.queries(UsageService::workers), 4u);
    auto workersError = errorOf(*f.engine, "a1", UsageService::workers);
    ASSERT_TRUE(workersError);
    EXPECT_EQ(*workersError, CloudflareError::unauthorized());
    // A service merged before the failure keeps its items and has no error;
    // every other one carries the failure.
    for (UsageService service : shownByDefault) {
        if (service == UsageService::workers) continue;
        auto error = errorOf(*f.engine, "a1", service);
        // Comparing the two flags for inequality means exactly one holds: a service has either
        // items or an error. The test leaves open which services were merged before Workers
        // failed.
        EXPECT_NE(hasItemsOf(*f.engine, "a1", service), error.has_value()) << service.rawValue();
        if (error) {
            EXPECT_EQ(*error, CloudflareError::unauthorized()) << service.rawValue();
        }
    }
    // Unlike a single failing service, this failure ends the refresh as a whole: no stamp, no
    // poll, no alert and no saved usage.
    EXPECT_FALSE(f.engine->usageByAccount().at("a1").fetchedAt);
    EXPECT_FALSE(seed(f.engine).nextUsagePoll().contains("a1"));
    EXPECT_FALSE(seed(f.engine).usageLoadingByAccount().contains("a1"));
    EXPECT_TRUE(usageNotices(f).empty());
    // Written as one negated condition because having stored nothing at all is also a correct
    // outcome.
    EXPECT_FALSE(f.state->stored() && f.state->stored()->usage.contains("a1"));
}

TEST(UsageRefresh, UsageEntryRemovedMidwayIsNotBroughtBack) {
    UsageRefreshFixture f;
    // D1 fails before the entry is removed, so its error is already recorded when the usage
    // disappears.
    f.transport->respondOnce("POST", graphQLURL("D1Usage"), ScriptedTransport::errorEnvelope(500, {"down"}));
    auto kv = f.transport->hold("POST", graphQLURL("KVUsage"));
    auto refresh = f.start(seed(f.engine).refreshUsage("a1", false));
    ASSERT_TRUE(hasItemsOf(*f.engine, "a1", UsageService::workers));

    // Takes the entry away while the refresh waits for KV, as happens when an account's usage is
    // dropped in the middle of one.
    seed(f.engine).assign<EngineProperty::usageByAccount>(std::map<std::string, AccountUsage>{});
    // Counted after the removal, so the comparison below covers just what the rest of the refresh
    // does.
    const std::size_t saves = f.state->saveCount;
    kv->release();
    f.executor.runUntilIdle();

    ASSERT_TRUE(refresh.isDone());
    EXPECT_FALSE(f.engine->usageByAccount().contains("a1"));
    // Errors live in their own map, so removing the usage entry leaves them in place.
    EXPECT_TRUE(errorOf(*f.engine, "a1", UsageService::d1));
    EXPECT_FALSE(seed(f.engine).usageLoadingByAccount().contains("a1"));
    EXPECT_FALSE(seed(f.engine).nextUsagePoll().contains("a1"));
    EXPECT_EQ(f.state->saveCount, saves);
    EXPECT_TRUE(usageNotices(f).empty());
}

TEST(UsageRefresh, EveryServiceHiddenSendsNothingAndCountsAsComplete) {
    UsageRefreshFixture f;
    seedCurrentAccount(f, "a1");
    // Goes through all services, including the two that are already hidden by default.
    for (UsageService service : UsageService::allCases()) f.engine->setHidden(true, service);
    const Date start = f.clock->now();

    f.run(seed(f.engine).refreshUsage("a1", false));

    // Looks at all requests, so it rules out the telemetry query as well as the analytics ones.
    EXPECT_TRUE(f.transport->requests().empty());
    // With nothing to ask for, the refresh still stamps the usage and schedules the next poll like
    // a full one.
    EXPECT_EQ(f.engine->usageByAccount().at("a1").fetchedAt, start);
    EXPECT_TRUE(seed(f.engine).usageIsComplete("a1"));
    EXPECT_EQ(seed(f.engine).nextUsagePoll().at("a1"), start + 300);
}

TEST(UsageRefresh, PausedAccountGetsItsPlanButNoRequest) {
    UsageRefreshFixture f;
    seed(f.engine).persisted().chosenPlans["a1"] = WorkersPlan::paid;
    // The pause is stored under the user's id and reaches a1 because u1 serves that account.
    seed(f.engine).analyticsBackoffUntil()["u1"] = f.clock->now() + 120;
    // 42 matches neither the usual delays of 300 and 900 nor the pause of 120, so any rescheduling
    // would show.
    seed(f.engine).nextUsagePoll()["a1"] = f.clock->now() + 42;

    f.run(seed(f.engine).refreshUsage("a1", false));

    const AccountUsage& usage = f.engine->usageByAccount().at("a1");
    // The chosen plan is applied before the refresh gives up on the pause, so the account has an
    // entry with a plan but no items or stamp.
    EXPECT_EQ(usage.plan, WorkersPlan::paid);
    EXPECT_EQ(usage.planSource, PlanSource::chosen);
    EXPECT_TRUE(usage.items.empty());
    EXPECT_FALSE(usage.fetchedAt);
    EXPECT_TRUE(f.transport->requests().empty());
    EXPECT_FALSE(seed(f.engine).usageLoadingByAccount().contains("a1"));
    EXPECT_EQ(seed(f.engine).nextUsagePoll().at("a1"), f.clock->now() + 42);
}

TEST(UsageRefresh, AnalyticsLimitOnWorkersPausesTheUserAndSchedulesAfterThePause) {
    UsageRefreshFixture f;
    seedAccount(f, {"a2", "Account 2", "u1", {}});
    // This answer has HTTP status 200; the limit shows only in the errors of its body.
    f.transport->respond("POST", graphQLURL("WorkersUsage"), analyticsBudgetExhausted());
    const Date start = f.clock->now();

    f.run(seed(f.engine).refreshUsage("a1", false));

    auto error = errorOf(*f.engine, "a1", UsageService::workers);
    ASSERT_TRUE(error);
    EXPECT_EQ(*error, CloudflareError::analyticsRateLimited());
    // The limit is the user's: both of the user's accounts are paused.
    EXPECT_EQ(seed(f.engine).analyticsBackoffUntil().at("u1"), start + 300);
    // a2 was never refreshed itself and is paused purely through the user it shares with a1.
    EXPECT_EQ(seed(f.engine).usagePausedUntil("a2"), start + 300);
    // a1 isn't current, so its usual delay would be 900. The poll is set to the end of the pause
    // at 300 instead.
    EXPECT_EQ(seed(f.engine).nextUsagePoll().at("a1"), start + 300);
    // The other services were merged and the fetch counts.
    EXPECT_TRUE(hasItemsOf(*f.engine, "a1", UsageService::kv));
    EXPECT_EQ(f.engine->usageByAccount().at("a1").fetchedAt, start);
}

TEST(UsageRefresh, IncompleteUsageKeepsTheNextPoll) {
    UsageRefreshFixture f;
    // An odd value that no rule would produce, so finding it again proves the entry was left
    // alone.
    seed(f.engine).nextUsagePoll()["a1"] = f.clock->now() + 7;
    // R2 has no earlier items to fall back on, which is what makes the usage incomplete after this
    // failure.
    f.transport->respond("POST", graphQLURL("R2Usage"), ScriptedTransport::errorEnvelope(500, {"down"}));

    f.run(seed(f.engine).refreshUsage("a1", false));

    EXPECT_FALSE(seed(f.engine).usageIsComplete("a1"));
    EXPECT_EQ(seed(f.engine).nextUsagePoll().at("a1"), f.clock->now() + 7);
}

TEST(UsageRefresh, NextPollFollowsWhetherTheAccountIsCurrent) {
    struct Case {
        std::optional<std::string> current;
        double delay;
    };
    // A fresh fixture for each case keeps the poll time of one from being read in the next.
    for (const Case& c : {Case{"a1", 300}, Case{"a2", 900}, Case{std::nullopt, 900}}) {
        UsageRefreshFixture f;
        seedAccount(f, {"a2", "Account 2", "u1", {}});
        seedCurrentAccount(f, c.current);
        f.run(seed(f.engine).refreshUsage("a1", false));
        // The clock stands still during f.run, so now() is still the time the refresh began.
        EXPECT_EQ(seed(f.engine).nextUsagePoll().at("a1"), f.clock->now() + c.delay)
            << c.current.value_or("none");
    }
}

TEST(UsageRefresh, CurrentUsageViewsAreEmptyWithoutACurrentAccount) {
    UsageRefreshFixture f;
    // Gives a1 usage, and the next lines a pause and an error, so the empty views below come from
    // the missing current account and not from missing data.
    f.run(seed(f.engine).refreshUsage("a1", false));
    seed(f.engine).analyticsBackoffUntil()["u1"] = f.clock->now() + 60;
    seed(f.engine).mutate<EngineProperty::usageErrorsByAccount>([](auto& errors) {
        errors["a1"].insert_or_assign(UsageService::kv, CloudflareError::unauthorized());
    });

    EXPECT_FALSE(f.engine->currentUsage());
    EXPECT_TRUE(f.engine->currentUsageLoading().empty());
    EXPECT_TRUE(f.engine->currentUsageErrors().empty());
    EXPECT_FALSE(f.engine->currentUsagePausedUntil());

    // Nothing is fetched again: making a1 current is enough for the views to show what was already
    // there.
    seedCurrentAccount(f, "a1");
    EXPECT_EQ(f.engine->currentUsage(), f.engine->usageByAccount().at("a1"));
    EXPECT_EQ(f.engine->currentUsageErrors().size(), 1u);
    EXPECT_EQ(f.engine->currentUsagePausedUntil(), f.clock->now() + 60);
}

TEST(UsageRefresh, PauseThatHasRunOutReadsAsNoneButStays) {
    UsageRefreshFixture f;
    seed(f.engine).analyticsBackoffUntil()["u1"] = f.clock->now() + 10;
    EXPECT_EQ(seed(f.engine).usagePausedUntil("a1"), f.clock->now() + 10);
    // Lands exactly on the end of the pause, which already counts as over.
    f.executor.advance(10);
    EXPECT_FALSE(seed(f.engine).usagePausedUntil("a1"));
    // Reading an expired pause doesn't remove it, so code that looks at the map directly must
    // compare times itself.
    EXPECT_TRUE(seed(f.engine).analyticsBackoffUntil().contains("u1"));
    // Without a user able to serve it, an account's pause is kept under its own id.
    seed(f.engine).userStatus()["u1"] = User::Status::needsReauthorization;
    seed(f.engine).analyticsBackoffUntil()["a1"] = f.clock->now() + 5;
    EXPECT_EQ(seed(f.engine).usagePausedUntil("a1"), f.clock->now() + 5);
}

TEST(UsageRefresh, ShownUsageFollowsOrderPlanAndHiding) {
    UsageRefreshFixture f;
    const Date now = f.clock->now();
    UsageItem kvReads = usageItem(UsageService::kv, "reads", 1, 10, now);
    UsageItem kvReadsLater = usageItem(UsageService::kv, "reads", 2, 10, now);
    UsageItem kvWrites = usageItem(UsageService::kv, "writes", 3, 10, now);
    UsageItem requests = usageItem(UsageService::workers, "requests", 4, 10, now);
    UsageItem cpuTime = usageItem(UsageService::workers, "cpuTime", 5, 10, now);  // Paid only
    UsageItem storage = usageItem(UsageService::r2, "storage", 6, 10, now);
    // The items are stored out of order on purpose, with the second kv.reads last, so the expected
    // order can't come from storage order.
    seed(f.engine).assign<EngineProperty::usageByAccount>(std::map<std::string, AccountUsage>{
        {"a1", AccountUsage{WorkersPlan::free,
                            PlanSource::assumed,
                            {kvWrites, cpuTime, kvReads, storage, requests, kvReadsLater},
                            std::nullopt}}});
    // Workers isn't named in this order, yet it is still shown, after the services that are.
    f.engine->setServiceOrder({UsageService::kv, UsageService::r2});

    // Catalogue order within a service, the first item of an id, no Paid-only metric on Free.
    EXPECT_EQ(f.engine->shownUsage("a1"), (std::vector<UsageItem>{kvReads, kvWrites, storage, requests}));

    // A string hides one metric by its id, while passing a service hides all its metrics. Hiding
    // kv.reads also hides its duplicate: the later item doesn't move up into its place.
    f.engine->setHidden(true, "kv.reads");
    f.engine->setHidden(true, UsageService::r2);
    EXPECT_EQ(f.engine->shownUsage("a1"), (std::vector<UsageItem>{kvWrites, requests}));
    // An account without usage gives an empty list, not an error.
    EXPECT_TRUE(f.engine->shownUsage("a2").empty());
}

}  // namespace
}  // namespace tolvik::testing
