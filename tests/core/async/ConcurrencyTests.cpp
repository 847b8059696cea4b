/*
 * Runs several coroutines side by side on one ManualExecutor and checks who gets which result, in
 * what order, and who is cancelled. Time is virtual: a sleep ends only when a test advances the
 * clock far enough, so deadlines are exact and no test really waits. The helper coroutines write
 * to a Trace, a counter or a vector owned by the test, which therefore has to outlive them. A test
 * starts the tasks, moves the clock, asserts isDone() and only then reads result(), which rethrows
 * a failure. The executor is declared before the tasks, groups and scopes that use it, so it is
 * destroyed after them.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "TolvikCore/Async/ManualExecutor.h"
#include "TolvikCore/Async/Scope.h"
#include "TolvikCore/Async/SharedTask.h"
#include "TolvikCore/Async/Sleep.h"
#include "TolvikCore/Async/StartedTask.h"
#include "TolvikCore/Async/TaskGroup.h"

namespace tolvik {
namespace {

// Entries stand in the order in which the children ended, and tests compare that order exactly.
struct Trace {
    std::vector<std::string> ended;  // "<name>:ok" | "<name>:cancelled" | "<name>:failed"
};

// Sleeps `seconds`, then fails or answers; records how it ended.
Task<int> child(ManualExecutor* executor, Trace* trace, std::string name, double seconds, bool fails,
                int value) {
    // Cancellation comes out of the sleep as an exception. A child whose frame is destroyed while
    // it sleeps runs neither this handler nor the lines below, so it leaves no entry at all.
    try {
        co_await sleepFor(*executor, seconds);
    } catch (const CancelledError&) {
        trace->ended.push_back(name + ":cancelled");
        // Rethrown so that the child ends as cancelled instead of going on to fail or answer.
        throw;
    }
    if (fails) {
        trace->ended.push_back(name + ":failed");
        throw std::runtime_error(name + " failed");
    }
    trace->ended.push_back(name + ":ok");
    co_return value;
}

// A failAt of -1 matches no index, so all three children succeed with 0, 10 and 20.
Task<std::vector<int>> allOf(ManualExecutor* executor, Trace* trace, int failAt) {
    std::vector<Task<int>> tasks;
    // Finishing order differs from input order: 3 s, 1 s, 2 s.
    const double delays[] = {3, 1, 2};
    for (int i = 0; i < 3; ++i) {
        tasks.push_back(child(executor, trace, "c" + std::to_string(i), delays[i], i == failAt, i * 10));
    }
    // The children start only once they are awaited here and then sleep side by side, so without a
    // failure the whole takes 3 s, the longest delay, not the sum of 6 s.
    co_return co_await whenAll(*executor, std::move(tasks));
}

TEST(WhenAll, ResultsKeepInputOrder) {
    ManualExecutor executor;
    Trace trace;
    auto started = startTask(executor, allOf(&executor, &trace, -1));
    executor.advance(3);
    ASSERT_TRUE(started.isDone());
    // c1 ends first, at 1 s, yet its 10 stays at index 1.
    EXPECT_EQ(started.result(), (std::vector<int>{0, 10, 20}));
}

TEST(WhenAll, FailureAtEachPositionCancelsTheRestAwaitsAllThenRethrows) {
    struct Case {
        int failAt;
        double failsAfter;
        std::vector<std::string> ended;
    };
    // With failAt 2, c1 answers at 1 s, c2 fails at 2 s, and c0, which still has 1 s to sleep, is
    // cancelled. With failAt 0 the failing child is the slowest, so nobody is left to cancel.
    const std::vector<Case> cases = {
        {0, 3, {"c1:ok", "c2:ok", "c0:failed"}},
        {1, 1, {"c1:failed", "c0:cancelled", "c2:cancelled"}},
        {2, 2, {"c1:ok", "c2:failed", "c0:cancelled"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("failAt " + std::to_string(c.failAt));
        ManualExecutor executor;
        Trace trace;
        Date start = executor.now();
        auto started = startTask(executor, allOf(&executor, &trace, c.failAt));
        executor.runUntilIdle();
        executor.advance(c.failsAfter);
        ASSERT_TRUE(started.isDone());
        EXPECT_THROW(started.result(), std::runtime_error);
        EXPECT_EQ(trace.ended, c.ended);
        // The cancelled children ended at once, not at their own deadlines.
        EXPECT_DOUBLE_EQ(executor.now() - start, c.failsAfter);
        // A cancelled sleep has to withdraw its timer too, or c0's 3 s timer would still be
        // counted here.
        EXPECT_EQ(executor.pendingTimers(), 0u);
    }
}

// Each child's value equals its delay in seconds, so the returned vector shows the finishing order
// directly. next() gives an empty optional once every child's result has been handed out, which
// ends the loop.
Task<std::vector<int>> collectInFinishingOrder(ManualExecutor* executor, Trace* trace) {
    TaskGroup<int> group(*executor);
    group.add(child(executor, trace, "slow", 5, false, 5));
    group.add(child(executor, trace, "fast", 1, false, 1));
    group.add(child(executor, trace, "mid", 3, false, 3));
    std::vector<int> order;
    while (auto value = co_await group.next()) order.push_back(*value);
    co_return order;
}

TEST(TaskGroup, YieldsResultsAsChildrenFinish) {
    ManualExecutor executor;
    Trace trace;
    auto started = startTask(executor, collectInFinishingOrder(&executor, &trace));
    executor.advance(5);
    ASSERT_TRUE(started.isDone());
    EXPECT_EQ(started.result(), (std::vector<int>{1, 3, 5}));
}

TEST(TaskGroup, CancellingTheAwaitingTaskReachesTheChildren) {
    ManualExecutor executor;
    Trace trace;
    auto started = startTask(executor, collectInFinishingOrder(&executor, &trace));
    // At 2 s only the 1 s child has ended; the 3 s and 5 s ones are still asleep when the
    // cancellation arrives.
    executor.advance(2);
    started.cancel();
    executor.runUntilIdle();
    ASSERT_TRUE(started.isDone());
    EXPECT_THROW(started.result(), CancelledError);
    // The cancelled children end in the order they were added, slow before mid, although mid was
    // due earlier.
    EXPECT_EQ(trace.ended, (std::vector<std::string>{"fast:ok", "slow:cancelled", "mid:cancelled"}));
}

Task<int> slowAnswer(ManualExecutor* executor, int* starts) {
    // Counted when the body first runs, not when the task is created, so the number tells how
    // often the operation really started.
    ++*starts;
    co_await sleepFor(*executor, 10);
    co_return 99;
}

Task<void> awaitShared(SharedTask<int> shared, std::vector<std::pair<int, double>>* got,
                       ManualExecutor* executor) {
    int value = co_await shared;
    got->emplace_back(value, executor->now().seconds);
}

TEST(SharedTask, ThreeAwaitersAndALateOneShareOneRun) {
    ManualExecutor executor;
    Scope scope(executor);
    int starts = 0;
    std::vector<std::pair<int, double>> got;
    auto shared = scope.spawnShared(slowAnswer(&executor, &starts));
    for (int i = 0; i < 3; ++i) scope.spawn(awaitShared(shared, &got, &executor));
    // The operation needs 10 s: after 4 s nobody has an answer, and the next 6 s complete it for
    // all three.
    executor.advance(4);
    EXPECT_TRUE(got.empty());
    executor.advance(6);
    ASSERT_EQ(got.size(), 3u);
    for (auto& [value, at] : got) EXPECT_EQ(value, 99);
    EXPECT_TRUE(shared.isDone());
    // The operation has already finished, so this awaiter gets the kept answer without any time
    // passing and without a second start.
    scope.spawn(awaitShared(shared, &got, &executor));
    executor.runUntilIdle();
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got.back().first, 99);
    EXPECT_EQ(starts, 1);
}

Task<std::string> awaitSharedOutcome(SharedTask<int> shared) {
    // Turns cancellation into an ordinary value, so the awaiting task itself ends normally and
    // result() can be compared instead of throwing.
    try {
        co_return std::to_string(co_await shared);
    } catch (const CancelledError&) {
        co_return "cancelled";
    }
}

TEST(SharedTask, CancelReachesTheOperationAndEveryAwaiterSeesIt) {
    ManualExecutor executor;
    Scope scope(executor);
    int starts = 0;
    auto shared = scope.spawnShared(slowAnswer(&executor, &starts));
    auto a = startTask(executor, awaitSharedOutcome(shared));
    auto b = startTask(executor, awaitSharedOutcome(shared));
    // Lets the operation reach its sleep and both awaiters their wait before the cancel. Neither a
    // nor b is cancelled directly; they learn of it only through the shared task.
    executor.advance(1);
    shared.cancel();
    executor.runUntilIdle();
    ASSERT_TRUE(a.isDone() && b.isDone());
    EXPECT_EQ(a.result(), "cancelled");
    EXPECT_EQ(b.result(), "cancelled");
}

TEST(SharedTask, AwaitersInOtherScopesAreCancelledWhenTheOwningScopeDies) {
    ManualExecutor executor;
    int starts = 0;
    // Declared outside the owning scope, so that the handle is still usable after the scope is
    // gone.
    SharedTask<int> shared;
    auto owner = std::make_unique<Scope>(executor);
    shared = owner->spawnShared(slowAnswer(&executor, &starts));
    // Started on the executor and not in the owner, so destroying the owner does not destroy this
    // task; it has to be woken or it would wait forever.
    auto waiting = startTask(executor, awaitSharedOutcome(shared));
    executor.advance(1);
    ASSERT_FALSE(waiting.isDone());

    owner.reset();
    executor.runUntilIdle();
    ASSERT_TRUE(waiting.isDone());
    EXPECT_EQ(waiting.result(), "cancelled");

    // One that comes later does not wait forever either.
    EXPECT_TRUE(shared.isDone());
    EXPECT_EQ(runToCompletion(executor, awaitSharedOutcome(shared)), "cancelled");
    // Nothing of the destroyed operation wakes up at its old deadline.
    executor.advance(20);
    EXPECT_EQ(executor.pendingTimers(), 0u);
}

TEST(SharedTask, AnOperationDestroyedBeforeItStartedCancelsItsAwaiters) {
    ManualExecutor executor;
    int starts = 0;
    auto owner = std::make_unique<Scope>(executor);
    auto shared = owner->spawnShared(slowAnswer(&executor, &starts));
    owner.reset();  // its start was only enqueued
    EXPECT_EQ(runToCompletion(executor, awaitSharedOutcome(shared)), "cancelled");
    EXPECT_EQ(starts, 0);
}

// Reports how a wait for the group's next result ended.
Task<std::string> nextOutcome(TaskGroup<int>* group) {
    // An answer becomes its number, an exhausted group "end", and a refused wait "refused: " with
    // the error's text.
    try {
        auto value = co_await group->next();
        co_return value ? std::to_string(*value) : std::string("end");
    } catch (const std::logic_error& error) {
        co_return std::string("refused: ") + error.what();
    }
}

TEST(TaskGroup, ASecondSimultaneousWaitIsRefusedNotLeftHanging) {
    ManualExecutor executor;
    Trace trace;
    TaskGroup<int> group(executor);
    group.add(child(&executor, &trace, "a", 1, false, 1));
    group.add(child(&executor, &trace, "b", 2, false, 2));
    auto first = startTask(executor, nextOutcome(&group));
    // The first wait must already be suspended in next() when the second begins, or the two would
    // not overlap.
    executor.runUntilIdle();
    auto second = startTask(executor, nextOutcome(&group));
    executor.runUntilIdle();
    ASSERT_TRUE(second.isDone());
    EXPECT_THAT(second.result(), ::testing::StartsWith("refused: "));

    executor.advance(1);
    ASSERT_TRUE(first.isDone());
    // The refusal left the first wait in place, so it still receives child a's result at 1 s.
    EXPECT_EQ(first.result(), "1");
    // Waiting in turn still works.
    auto third = startTask(executor, nextOutcome(&group));
    executor.advance(1);
    ASSERT_TRUE(third.isDone());
    EXPECT_EQ(third.result(), "2");
}

TEST(TaskGroup, AWaiterWhoseTaskWasDestroyedLeavesTheSlotFree) {
    ManualExecutor executor;
    Trace trace;
    TaskGroup<int> group(executor);
    group.add(child(&executor, &trace, "a", 1, false, 1));
    {
        // Leaving this block destroys the task while it waits in next(). The group belongs to the
        // test, so child a keeps running, and the wait below must be neither refused nor robbed of
        // its result.
        auto abandoned = startTask(executor, nextOutcome(&group));
        executor.runUntilIdle();
    }
    auto next = startTask(executor, nextOutcome(&group));
    executor.advance(1);
    ASSERT_TRUE(next.isDone());
    EXPECT_EQ(next.result(), "1");
}

TEST(StartedTask, MoveAssigningOverARunningTaskDestroysIt) {
    ManualExecutor executor;
    Trace trace;
    int starts = 0;
    auto started = startTask(executor, child(&executor, &trace, "old", 5, false, 1));
    executor.runUntilIdle();
    started = startTask(executor, slowAnswer(&executor, &starts));
    executor.runUntilIdle();
    // Only the new task's sleep is left; the old one no longer runs at 5 s.
    EXPECT_EQ(executor.pendingTimers(), 1u);
    executor.advance(10);
    // The old frame was destroyed, not cancelled: its handler never ran, so there is not even an
    // "old:cancelled" entry.
    EXPECT_TRUE(trace.ended.empty());
    ASSERT_TRUE(started.isDone());
    EXPECT_EQ(started.result(), 99);
}

}  // namespace
}  // namespace tolvik
