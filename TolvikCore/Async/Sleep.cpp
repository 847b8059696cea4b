/*
 * Suspends a coroutine on an executor timer; timer and cancel callback disarm each other, so one
 * wake-up resumes it.
 */
#include "TolvikCore/Async/Sleep.h"

namespace tolvik {

namespace detail {

// Both lambdas capture `this` and the handle, so neither may stay registered past the frame.
SleepAwaiter::~SleepAwaiter() {
    if (timer != 0) executor->cancelTimer(timer);
    if (cancel) cancel->removeCallback(callback);
}

bool SleepAwaiter::suspend(std::coroutine_handle<> h, std::shared_ptr<CancelState> state) {
    cancel = std::move(state);
    if (cancel && cancel->isCancelled()) {
        cancelled = true;
        // False resumes the coroutine at once; await_resume then throws, no timer armed.
        return false;
    }
    timer = executor->after(seconds, [this, h] {
        // Cleared first: resuming may destroy this awaiter, whose destructor would cancel any
        // nonzero timer.
        timer = 0;
        if (cancel) cancel->removeCallback(std::exchange(callback, 0));
        h.resume();
    });
    if (cancel) {
        // Wake early through a zero-delay timer: it is forgotten with the
        // awaiter if the frame is destroyed first.
        callback = cancel->onCancel([this, h] {
            callback = 0;
            cancelled = true;
            executor->cancelTimer(timer);
            timer = executor->after(0, [this, h] {
                timer = 0;
                h.resume();
            });
        });
    }
    return true;
}

void SleepAwaiter::await_resume() {
    if (cancelled) throw CancelledError();
}

}  // namespace detail

Task<void> sleepFor(Executor& executor, double seconds) {
    detail::SleepAwaiter sleep(executor, seconds);
    co_await sleep;
}

}  // namespace tolvik
