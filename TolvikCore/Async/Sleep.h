#pragma once

#include "TolvikCore/Async/Executor.h"
#include "TolvikCore/Async/Task.h"

namespace tolvik {

// Suspends the current task for `seconds` of the executor's time. Throws
// CancelledError when the task is cancelled before or during the sleep; a
// cancellation wakes it at once.
Task<void> sleepFor(Executor& executor, double seconds);

namespace detail {
struct SleepAwaiter {
    Executor* executor;
    double seconds;
    std::shared_ptr<CancelState> cancel;
    TimerID timer = 0;
    CancelState::CallbackID callback = 0;
    bool cancelled = false;

    SleepAwaiter(Executor& e, double s) : executor(&e), seconds(s) {}
    SleepAwaiter(const SleepAwaiter&) = delete;
    SleepAwaiter& operator=(const SleepAwaiter&) = delete;
    ~SleepAwaiter();

    bool await_ready() const noexcept { return false; }
    template <class P>
    bool await_suspend(std::coroutine_handle<P> h) {
        return suspend(h, cancelStateOf(h));
    }
    void await_resume();

private:
    bool suspend(std::coroutine_handle<> h, std::shared_ptr<CancelState> state);
};
}  // namespace detail

}  // namespace tolvik
