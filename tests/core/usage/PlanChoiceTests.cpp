/*
 * Tests how a chosen Workers plan and a paid-until date resolve to a plan with its source, and
 * when the result reaches the stored usage. The choice and the date are persisted settings that
 * the engine mirrors, while the resolved plan is kept with an account's usage and is renewed by a
 * refresh. The tests run the engine's tasks on an executor with virtual time, which they advance
 * by hand to cross an end date. The last test holds network answers back to observe the steps of a
 * plan change in the middle of a refresh.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>

#include "TolvikCore/Usage/WorkersPlanResolution.h"
#include "core/usage/UsageRefreshFakes.h"
#include "support/EngineSeed.h"

namespace tolvik::testing {
namespace {

// Reads the plan saved with the usage, without resolving it again. The lookup throws for an
// account that has no stored usage, so call it after a refresh has run.
ResolvedWorkersPlan storedPlan(const UsageRefreshFixture& f, const std::string& accountID) {
    const AccountUsage& usage = f.engine->usageByAccount().at(accountID);
    return {usage.plan, usage.planSource};
}

// Compares the engine's copies and the stored state with the persisted settings. A failed ASSERT
// here ends this helper but not the calling test.
void expectMirrorsFollowPersisted(const UsageRefreshFixture& f) {
    EXPECT_EQ(seed(f.engine).chosenPlans(), seed(f.engine).persisted().chosenPlans);
    EXPECT_EQ(f.engine->paidUntil(), seed(f.engine).persisted().paidUntil);
    ASSERT_TRUE(f.state->stored());
    EXPECT_EQ(f.state->stored()->chosenPlans, seed(f.engine).persisted().chosenPlans);
    EXPECT_EQ(f.state->stored()->paidUntil, seed(f.engine).persisted().paidUntil);
}

TEST(PlanChoice, PaidWithAPassedEndDateResolvesToFreeAtOnce) {
    UsageRefreshFixture f;
    const Date ended = f.clock->now() - 86'400;
    // Without a Paid choice the end date is kept but means nothing.
    f.run(seed(f.engine).setPaidUntil(ended, "a1"));
    EXPECT_EQ(storedPlan(f, "a1"), (ResolvedWorkersPlan{WorkersPlan::free, PlanSource::assumed}));

    f.run(seed(f.engine).choosePlan(WorkersPlan::paid, "a1"));
    // The choice itself stays Paid; only the resolved plan drops to Free, with a source that tells
    // an ended Paid plan from an assumed Free one.
    EXPECT_EQ(storedPlan(f, "a1"), (ResolvedWorkersPlan{WorkersPlan::free, PlanSource::paidEnded}));
    EXPECT_EQ(f.engine->chosenPlan("a1"), WorkersPlan::paid);
    EXPECT_EQ(f.engine->paidUntil().at("a1"), ended);
    expectMirrorsFollowPersisted(f);
}

TEST(PlanChoice, LeavingPaidForgetsTheEndDate) {
    // There are two ways to leave Paid: choosing Free, or withdrawing the choice so that the plan
    // is assumed again.
    for (std::optional<WorkersPlan> leave :
         {std::optional<WorkersPlan>(WorkersPlan::free), std::optional<WorkersPlan>()}) {
        UsageRefreshFixture f;
        f.run(seed(f.engine).choosePlan(WorkersPlan::paid, "a1"));
        f.run(seed(f.engine).setPaidUntil(f.clock->now() + 3600, "a1"));
        f.run(seed(f.engine).choosePlan(leave, "a1"));
        EXPECT_FALSE(f.engine->paidUntil().contains("a1"));
        EXPECT_EQ(f.engine->chosenPlan("a1"), leave);
        expectMirrorsFollowPersisted(f);

        // Paid again starts without an end: it stays Paid however much time passes.
        f.run(seed(f.engine).choosePlan(WorkersPlan::paid, "a1"));
        // 7200 seconds go past the old end date, which was 3600 seconds ahead. Had it survived,
        // the refresh would resolve to Free with paidEnded.
        f.executor.advance(7200);
        // Scripted before the refresh starts, so that a token renewal after two hours of virtual
        // time finds its answer.
        scriptTokenAnswer(f, tokenAnswer("renewed", "renewed-refresh", 3600));
        f.run(seed(f.engine).refreshUsage("a1", false));
        EXPECT_EQ(storedPlan(f, "a1"), (ResolvedWorkersPlan{WorkersPlan::paid, PlanSource::chosen}));
    }
}

TEST(PlanChoice, EndDateSetWhileFreeCountsOnceTheChoiceIsPaid) {
    UsageRefreshFixture f;
    f.run(seed(f.engine).choosePlan(WorkersPlan::free, "a1"));
    f.run(seed(f.engine).setPaidUntil(f.clock->now() + 60, "a1"));
    // The end date is saved but has no effect while the choice is Free.
    EXPECT_EQ(storedPlan(f, "a1"), (ResolvedWorkersPlan{WorkersPlan::free, PlanSource::chosen}));

    f.run(seed(f.engine).choosePlan(WorkersPlan::paid, "a1"));
    EXPECT_EQ(storedPlan(f, "a1"), (ResolvedWorkersPlan{WorkersPlan::paid, PlanSource::chosen}));
    // Paid usage is collected: CPU time is counted on Paid only.
    EXPECT_TRUE(std::any_of(f.engine->usageByAccount().at("a1").items.begin(),
                            f.engine->usageByAccount().at("a1").items.end(),
                            [](const UsageItem& item) { return item.id() == "workers.cpuTime"; }));

    // The shown plan is the stored one until the next refresh notices the end.
    f.executor.advance(60);
    EXPECT_EQ(f.engine->workersPlan("a1"), (ResolvedWorkersPlan{WorkersPlan::paid, PlanSource::chosen}));
    // Even an unforced refresh resolves the plan anew, and this is what moves the stored plan past
    // the end date.
    f.run(seed(f.engine).refreshUsage("a1", false));
    EXPECT_EQ(f.engine->workersPlan("a1"), (ResolvedWorkersPlan{WorkersPlan::free, PlanSource::paidEnded}));
}

TEST(PlanChoice, AccountWithoutStoredUsageShowsThePlanResolvedNow) {
    UsageRefreshFixture f;
    // With no stored usage to read, the plan is worked out on each call, so no refresh is needed
    // for a change to show.
    EXPECT_EQ(f.engine->workersPlan("a2"), (ResolvedWorkersPlan{WorkersPlan::free, PlanSource::assumed}));
    seed(f.engine).persisted().chosenPlans["a2"] = WorkersPlan::paid;
    seed(f.engine).persisted().paidUntil["a2"] = f.clock->now() + 10;
    seed(f.engine).applyPersistedSettings();
    EXPECT_EQ(f.engine->workersPlan("a2"), (ResolvedWorkersPlan{WorkersPlan::paid, PlanSource::chosen}));
    // The clock now stands exactly on the end date, and the plan already counts as ended: Paid
    // lasts up to that instant, not including it.
    f.executor.advance(10);
    EXPECT_EQ(f.engine->workersPlan("a2"), (ResolvedWorkersPlan{WorkersPlan::free, PlanSource::paidEnded}));
}

TEST(PlanChoice, ReturnsAfterTheForcedRefreshThatReplacesTheRunningOne) {
    UsageRefreshFixture f;
    // Two holds on the same query: the first stops the refresh already running, the second the
    // forced one that follows. Their order matters.
    auto runningKV = f.transport->hold("POST", graphQLURL("KVUsage"));
    auto forcedKV = f.transport->hold("POST", graphQLURL("KVUsage"));
    auto running = f.start(seed(f.engine).refreshUsage("a1", false));

    auto choice = f.start(seed(f.engine).choosePlan(WorkersPlan::paid, "a1"));
    // Saved and applied at once; the refresh is still to come.
    EXPECT_EQ(f.engine->chosenPlan("a1"), WorkersPlan::paid);
    // The task is not done when the choice is saved; it also waits for the refresh that the choice
    // causes.
    EXPECT_FALSE(choice.isDone());

    runningKV->release();
    f.executor.runUntilIdle();
    EXPECT_TRUE(running.isDone());
    EXPECT_FALSE(choice.isDone());
    // The new refresh stored the new plan before its fetches came back.
    EXPECT_EQ(storedPlan(f, "a1"), (ResolvedWorkersPlan{WorkersPlan::paid, PlanSource::chosen}));
    // An empty fetch time shows that the plan was stored ahead of the results, so a plan alone
    // does not mean the usage has been fetched.
    EXPECT_FALSE(f.engine->usageByAccount().at("a1").fetchedAt);

    forcedKV->release();
    f.executor.runUntilIdle();
    EXPECT_TRUE(choice.isDone());
    // Virtual time has not moved during the test, so the fetch time can be compared exactly with
    // the current time.
    EXPECT_EQ(f.engine->usageByAccount().at("a1").fetchedAt, f.clock->now());
}

}  // namespace
}  // namespace tolvik::testing
