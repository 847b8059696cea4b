/*
 * Follows single coroutines from creation to the release of their frames, and checks the parts
 * they rely on: cancellation callbacks, timers, scopes and completion from another thread. Probe
 * locals count the live frames, so a test can tell a destroyed coroutine from one that is merely
 * idle. Tasks run only while the test drives the ManualExecutor, except those begun with spawnNow,
 * which run at once up to their first suspension. The usual course is to start a task, run the
 * executor until idle so that it reaches its sleep, then cancel, destroy or advance, and finally
 * check results, probes and pending timers.
 */
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "TolvikCore/Async/CompletionSource.h"
#include "TolvikCore/Async/ManualExecutor.h"
#include "TolvikCore/Async/Scope.h"
#include "TolvikCore/Async/Sleep.h"
#include "TolvikCore/Async/StartedTask.h"
#include "TolvikCore/Async/Task.h"
#include "TolvikCore/Support/Log.h"

namespace tolvik {
namespace {

// Counts live instances so a test can prove frames and their locals died.
struct Probe {
    // One counter for the whole program, so each test that reads it sets it to 0 first. It is a
    // plain int and must be used from one thread only.
    static inline int alive = 0;
    Probe() { ++alive; }
    // Copies have to count as well, because the destructor counts down for every instance.
    Probe(const Probe&) { ++alive; }
    ~Probe() { --alive; }
};

// In every shape `shaped` awaits `leaf`, so two frames are involved. The immediate one normally
// ends without sleeping, the other two sleep 5 s, and nested also adds 1 to the answer.
enum class Shape { immediate, suspends, nested };
enum class Outcome { value, exception, cancelledBeforeStart, cancelledWhileSuspended, cancelledFromInside };

// The results become part of the parameterised test names, where GoogleTest accepts only letters,
// digits and underscores.
std::string name(Shape s) {
    switch (s) {
        case Shape::immediate:
            return "immediate";
        case Shape::suspends:
            return "suspends";
        case Shape::nested:
            return "nested";
    }
    return "?";
}
std::string name(Outcome o) {
    switch (o) {
        case Outcome::value:
            return "value";
        case Outcome::exception:
            return "exception";
        case Outcome::cancelledBeforeStart:
            return "cancelledBeforeStart";
        case Outcome::cancelledWhileSuspended:
            return "cancelledWhileSuspended";
        case Outcome::cancelledFromInside:
            return "cancelledFromInside";
    }
    return "?";
}

struct Context {
    ManualExecutor* executor;
    std::shared_ptr<CancelState>* selfCancel;  // set by the body so it can cancel itself
};

// The leaf of every shape: optionally suspends on a sleep (a cancellation-aware
// suspension point), then produces the outcome.
Task<int> leaf(Context ctx, Shape shape, Outcome outcome) {
    Probe probe;
    // Cancelling does not stop the body here; it goes on to the next await that looks at the
    // cancellation.
    if (outcome == Outcome::cancelledFromInside) {
        (co_await currentCancelState())->cancel();
    }
    // The immediate shape sleeps too when it cancels itself, so that each shape meets its own
    // cancellation at a suspension point.
    if (shape != Shape::immediate || outcome == Outcome::cancelledFromInside) {
        co_await sleepFor(*ctx.executor, 5);
    } else {
        // Gives the shape that never sleeps a place where an earlier cancellation can surface;
        // otherwise it would still answer 42.
        co_await checkCancellation();
    }
    if (outcome == Outcome::exception) throw std::runtime_error("leaf failed");
    co_return 42;
}

Task<int> shaped(Context ctx, Shape shape, Outcome outcome) {
    Probe probe;
    if (shape == Shape::nested) {
        // A failure or cancellation of the leaf leaves this frame here, before the addition.
        int inner = co_await leaf(ctx, shape, outcome);
        co_return inner + 1;
    }
    co_return co_await leaf(ctx, shape, outcome);
}

class TaskMatrix : public ::testing::TestWithParam<std::tuple<Shape, Outcome>> {};

TEST_P(TaskMatrix, DeliversOutcomeAndFreesEveryFrame) {
    auto [shape, outcome] = GetParam();
    Probe::alive = 0;
    ManualExecutor executor;
    std::shared_ptr<CancelState> self;
    {
        auto started = startTask(executor, shaped(Context{&executor, &self}, shape, outcome));
        // startTask has not run any of the body yet, so this comes before even the immediate
        // shape's first line.
        if (outcome == Outcome::cancelledBeforeStart) started.cancel();
        executor.runUntilIdle();
        const bool suspended = !started.isDone();
        // A task that never suspends has finished before it can be cancelled.
        if (outcome == Outcome::cancelledWhileSuspended && shape == Shape::immediate) {
            ASSERT_FALSE(suspended);
            EXPECT_EQ(started.result(), 42);
        } else if (outcome == Outcome::cancelledWhileSuspended) {
            ASSERT_TRUE(suspended);
            EXPECT_GT(Probe::alive, 0);
            started.cancel();
            executor.runUntilIdle();  // no time passes: the cancellation wakes the sleep
        } else {
            // Exactly the leaf's sleep. For a task that has already ended it only moves the clock.
            executor.advance(5);
        }
        ASSERT_TRUE(started.isDone());
        switch (outcome) {
            case Outcome::value:
                EXPECT_EQ(started.result(), shape == Shape::nested ? 43 : 42);
                break;
            case Outcome::exception:
                EXPECT_THROW(started.result(), std::runtime_error);
                break;
            case Outcome::cancelledWhileSuspended:
                // This shape had finished before the cancel, and its 42 was checked above.
                if (shape == Shape::immediate) break;
                EXPECT_THROW(started.result(), CancelledError);
                break;
            // Cancelled before the start or from inside: the result is CancelledError whatever the
            // shape.
            default:
                EXPECT_THROW(started.result(), CancelledError);
        }
        // Checked while `started` still exists: the frames' locals are gone once the task is done,
        // not only when its owner is destroyed.
        EXPECT_EQ(Probe::alive, 0);
    }
    EXPECT_EQ(Probe::alive, 0);
    EXPECT_EQ(executor.pendingTimers(), 0u);
}

// Three shapes times five outcomes give 15 tests, with names such as nested_exception.
INSTANTIATE_TEST_SUITE_P(
    AllShapes, TaskMatrix,
    ::testing::Combine(::testing::Values(Shape::immediate, Shape::suspends, Shape::nested),
                       ::testing::Values(Outcome::value, Outcome::exception, Outcome::cancelledBeforeStart,
                                         Outcome::cancelledWhileSuspended, Outcome::cancelledFromInside)),
    [](const auto& info) { return name(std::get<0>(info.param)) + "_" + name(std::get<1>(info.param)); });

TEST(CancelState, ACallbackRemovedDuringTheWalkNeverRuns) {
    struct Case {
        const char* name;
        int remover;  // index of the callback that removes another one
        int removed;
        std::vector<int> ran;
    };
    // Callbacks run in the order they were registered. When 0 removes 1, the walk goes from 0
    // straight to 2; when 2 removes 0, that one has already run, so the removal changes nothing
    // and all three are listed.
    const std::vector<Case> cases = {
        {"an earlier one removes a later one", 0, 1, {0, 2}},
        {"an earlier one removes the last one", 0, 2, {0, 1}},
        {"a later one removes one that already ran", 2, 0, {0, 1, 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto state = CancelState::make();
        std::vector<int> ran;
        std::vector<CancelState::CallbackID> ids(3);
        for (int i = 0; i < 3; ++i) {
            // i is captured by value because the loop variable is gone when cancel() runs. ids is
            // captured by reference and is completely filled by then.
            ids[i] = state->onCancel([&, i] {
                ran.push_back(i);
                if (i == c.remover) state->removeCallback(ids[c.removed]);
            });
        }
        state->cancel();
        EXPECT_EQ(ran, c.ran);
    }
}

// Registers, before it sleeps, a cancellation callback that destroys the task
// that is sleeping (itself, through its owner).
Task<void> destroyedByItsOwnCancellation(ManualExecutor* executor, std::optional<StartedTask<void>>* owner) {
    Probe probe;
    auto state = co_await currentCancelState();
    // Registered before the sleep registers its own callback, so it runs first when the task is
    // cancelled.
    state->onCancel([owner] { owner->reset(); });
    co_await sleepFor(*executor, 10);
}

TEST(CancelState, ASleepWhoseTaskAnEarlierCallbackDestroyedIsNotWoken) {
    Probe::alive = 0;
    ManualExecutor executor;
    std::optional<StartedTask<void>> owner;
    // The address of `owner` is handed over while the optional is still empty; the body only
    // passes it on to the callback, which uses it at cancellation.
    owner.emplace(executor, destroyedByItsOwnCancellation(&executor, &owner));
    executor.runUntilIdle();
    ASSERT_EQ(Probe::alive, 1);
    ASSERT_EQ(executor.pendingTimers(), 1u);

    // The first callback destroys the frame and with it the sleep, whose own
    // callback (the second one) must then not run on the freed awaiter.
    owner->cancel();
    // The optional was emptied from within cancel() on the very object it held, so frame and timer
    // are gone without the executor having run again.
    EXPECT_FALSE(owner.has_value());
    EXPECT_EQ(Probe::alive, 0);
    EXPECT_EQ(executor.pendingTimers(), 0u);
    // Passes the old 10 s deadline, where a timer left behind would resume the destroyed frame.
    executor.advance(20);
}

Task<int> probed() {
    Probe probe;
    co_return 1;
}

TEST(Task, UnstartedTaskFreesItsFrame) {
    Probe::alive = 0;
    {
        auto task = probed();
        // Lazy: the body has not run, so its local does not exist yet.
        EXPECT_EQ(Probe::alive, 0);
    }
    EXPECT_EQ(Probe::alive, 0);
}

Task<int> ready(int v) {
    co_return v;
}

Task<long> sumOfReadyAwaits(int count) {
    long total = 0;
    // Each awaited task ends without suspending. If every such await left a call on the stack,
    // 100000 of them would overflow it.
    for (int i = 0; i < count; ++i) total += co_await ready(1);
    co_return total;
}

TEST(Task, HundredThousandSynchronousAwaitsDoNotGrowTheStack) {
    ManualExecutor executor;
    EXPECT_EQ(runToCompletion(executor, sumOfReadyAwaits(100000)), 100000);
}

Task<std::string> throwsLogicError() {
    throw std::logic_error("boom");
    // Never reached, but it makes this function a coroutine. Without it the exception would be
    // thrown by the call itself and not travel through the await.
    co_return "";
}
Task<std::string> catchesChildFailure() {
    try {
        co_return co_await throwsLogicError();
    } catch (const std::logic_error& e) {
        co_return std::string("caught ") + e.what();
    }
}

TEST(Task, ExceptionsReachTheAwaiter) {
    ManualExecutor executor;
    EXPECT_EQ(runToCompletion(executor, catchesChildFailure()), "caught boom");
}

TEST(Task, RunToCompletionRefusesATaskThatWaitsForTime) {
    ManualExecutor executor;
    // runToCompletion does not move the clock, so a task waiting for time cannot finish; it throws
    // instead of hanging.
    EXPECT_THROW(runToCompletion(executor, sleepFor(executor, 1)), std::logic_error);
    EXPECT_EQ(executor.pendingTimers(), 0u);  // the abandoned sleep forgot its timer
}

TEST(ManualExecutor, TimersRunByDeadlineThenSequenceAndPostsInBetween) {
    ManualExecutor executor;
    std::vector<std::string> order;
    executor.after(2, [&] { order.push_back("b@2"); });
    executor.after(1, [&] {
        order.push_back("a@1");
        executor.post([&] { order.push_back("post after a"); });
    });
    executor.after(2, [&] { order.push_back("c@2"); });
    // Its 1.5 s lies within the first advance, so it would show up in the order if cancelling had
    // failed.
    auto cancelled = executor.after(1.5, [&] { order.push_back("cancelled"); });
    executor.cancelTimer(cancelled);
    Date start = executor.now();
    executor.advance(1.9);
    EXPECT_EQ(order, (std::vector<std::string>{"a@1", "post after a"}));
    // The clock stops at the requested time, not at the last timer that ran, which was at 1 s.
    EXPECT_NEAR(executor.now() - start, 1.9, 1e-6);
    executor.advance(0.1);
    // Both were due at 2 s and run in the order they were added.
    EXPECT_EQ(order, (std::vector<std::string>{"a@1", "post after a", "b@2", "c@2"}));
}

Task<void> sleepThenRecord(ManualExecutor* executor, double seconds, std::vector<double>* wakes) {
    Probe probe;
    co_await sleepFor(*executor, seconds);
    wakes->push_back(executor->now().seconds);
}

TEST(Scope, SpawnOnlyEnqueuesTheStart) {
    ManualExecutor executor;
    Scope scope(executor);
    std::vector<double> wakes;
    scope.spawn(sleepThenRecord(&executor, 0, &wakes));
    // A spawned task counts as running from the spawn on, although its body has not begun; the one
    // pending post is its start.
    EXPECT_EQ(scope.runningCount(), 1u);
    EXPECT_EQ(executor.pendingPosts(), 1u);
    executor.runUntilIdle();
    EXPECT_EQ(wakes.size(), 1u);
    EXPECT_EQ(scope.runningCount(), 0u);
}

Task<void> recordAtOnce(std::vector<double>* wakes) {
    Probe probe;
    // The value -1 stands apart from the clock times that sleepThenRecord writes to the same
    // vector.
    wakes->push_back(-1);
    co_return;
}

TEST(Scope, SpawnNowRunsInTheCallerUntilTheTaskSuspends) {
    Probe::alive = 0;
    ManualExecutor executor;
    std::vector<double> wakes;
    {
        Scope scope(executor);
        // Ends inside the call: nothing left running, queued or alive.
        scope.spawnNow(recordAtOnce(&wakes));
        EXPECT_EQ(wakes, std::vector<double>{-1});
        EXPECT_EQ(scope.runningCount(), 0u);
        EXPECT_EQ(executor.pendingPosts(), 0u);
        EXPECT_EQ(Probe::alive, 0);

        // Suspends inside the call: running, and resumed by its timer later.
        scope.spawnNow(sleepThenRecord(&executor, 5, &wakes));
        EXPECT_EQ(scope.runningCount(), 1u);
        EXPECT_EQ(Probe::alive, 1);
        EXPECT_EQ(wakes.size(), 1u);
        executor.advance(5);
        EXPECT_EQ(wakes.size(), 2u);
        EXPECT_EQ(scope.runningCount(), 0u);

        // One still suspended when the scope goes is destroyed with it.
        scope.spawnNow(sleepThenRecord(&executor, 10, &wakes));
        EXPECT_EQ(Probe::alive, 1);
    }
    EXPECT_EQ(Probe::alive, 0);
    // The clock stood at 5 s when the last task began its 10 s sleep, so this goes well past its
    // deadline; a surviving timer would add a third entry.
    executor.advance(30);
    EXPECT_EQ(wakes.size(), 2u);
}

Task<void> failing() {
    // Does not suspend; it makes the function a coroutine, so the exception ends the task instead
    // of leaving the call that creates it.
    co_await std::suspend_never{};
    throw std::runtime_error("disk on fire");
}

TEST(Scope, FailureOfATaskStartedAtOnceIsLogged) {
    ManualExecutor executor;
    ScopedLogCapture log;
    Scope scope(executor);
    scope.spawnNow(failing(), "answer");
    // The executor has not run at all: the failure was logged, with the label given to spawnNow,
    // before that call returned.
    EXPECT_TRUE(log.contains("answer"));
    EXPECT_TRUE(log.contains("disk on fire"));
    EXPECT_EQ(scope.runningCount(), 0u);
}

TEST(Scope, ChildFailureIsLoggedNotSwallowedOrFatal) {
    ManualExecutor executor;
    ScopedLogCapture log;
    Scope scope(executor);
    scope.spawn(failing(), "refresh");
    // The body fails in here, and the exception must end up in the log rather than come out of
    // this call.
    executor.runUntilIdle();
    EXPECT_TRUE(log.contains("refresh"));
    EXPECT_TRUE(log.contains("disk on fire"));
}

TEST(Scope, DestroyingTheScopeDestroysSuspendedTasksAndTheirTimers) {
    Probe::alive = 0;
    ManualExecutor executor;
    std::vector<double> wakes;
    {
        Scope scope(executor);
        scope.spawn(sleepThenRecord(&executor, 10, &wakes));
        scope.spawn(sleepThenRecord(&executor, 20, &wakes));
        // Both tasks must reach their sleep first; before that neither has a Probe or a timer
        // whose removal could be checked.
        executor.runUntilIdle();
        EXPECT_EQ(Probe::alive, 2);
    }
    EXPECT_EQ(Probe::alive, 0);
    executor.advance(30);
    EXPECT_TRUE(wakes.empty());
    EXPECT_EQ(executor.pendingTimers(), 0u);
}

// The frame holds its own shared_ptr, so the source lives at least as long as the wait.
Task<int> awaitSource(std::shared_ptr<CompletionSource<int>> source) {
    co_return co_await source->wait();
}

TEST(CompletionSource, ValueFromAnotherThreadResumesOnTheExecutor) {
    ManualExecutor executor;
    auto source = CompletionSource<int>::create(executor);
    auto started = startTask(executor, awaitSource(source));
    executor.runUntilIdle();
    EXPECT_FALSE(started.isDone());
    // Joined at once, so the value is certainly set before the next check and the test does not
    // depend on thread timing.
    std::thread([source] { source->setValue(7); }).join();
    EXPECT_FALSE(started.isDone());  // nothing runs until the executor does
    executor.runUntilIdle();
    ASSERT_TRUE(started.isDone());
    EXPECT_EQ(started.result(), 7);
}

TEST(CompletionSource, CompletionAfterTheWaiterDiedIsDropped) {
    ManualExecutor executor;
    auto source = CompletionSource<int>::create(executor);
    {
        auto started = startTask(executor, awaitSource(source));
        executor.runUntilIdle();
    }
    // The test's own pointer keeps the source alive after its waiter was destroyed, so the late
    // failure arrives with nobody to resume.
    source->setException(std::make_exception_ptr(std::runtime_error("late")));
    EXPECT_NO_THROW(executor.runUntilIdle());
}

}  // namespace
}  // namespace tolvik
