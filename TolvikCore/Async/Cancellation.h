#pragma once

#include <coroutine>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace tolvik {

// Thrown by cancellation-aware suspension points (sleeps, explicit checks) of
// a task whose cancellation was requested.
struct CancelledError : std::exception {
    const char* what() const noexcept override { return "The task was cancelled."; }
};

// Shared cancellation flag of one task tree. Cancellation is cooperative: a
// request marks the state and wakes registered waiters (such as sleeps); the
// task notices at its next cancellation-aware suspension point. Children link
// to their parent's state so that cancelling a parent reaches every child.
// Main thread only.
class CancelState : public std::enable_shared_from_this<CancelState> {
public:
    using CallbackID = std::uint64_t;

    static std::shared_ptr<CancelState> make() { return std::make_shared<CancelState>(); }
    // A state that is cancelled when `parent` is (or already was).
    static std::shared_ptr<CancelState> makeChild(const std::shared_ptr<CancelState>& parent);

    ~CancelState();

    bool isCancelled() const { return cancelled_; }
    void cancel();

    // Runs `fn` once when cancellation is requested; returns 0 and runs
    // nothing when already cancelled (the caller checks first). A callback
    // removed before its turn never runs, also when an earlier callback of the
    // same cancel() removed it (typically by destroying the frame that owned it).
    CallbackID onCancel(std::function<void()> fn);
    void removeCallback(CallbackID id);

private:
    bool cancelled_ = false;
    CallbackID nextID_ = 1;
    std::map<CallbackID, std::function<void()>> callbacks_;
    std::weak_ptr<CancelState> parent_;
    CallbackID parentCallback_ = 0;
};

namespace detail {
// Every promise type of the runtime exposes its task's cancellation state, so
// awaitables can find it through the awaiting coroutine's handle.
template <class P>
concept HasCancelState = requires(P& p) {
    { p.cancelState() } -> std::same_as<const std::shared_ptr<CancelState>&>;
};

template <class P>
std::shared_ptr<CancelState> cancelStateOf(std::coroutine_handle<P> h) {
    if constexpr (HasCancelState<P>) {
        return h.promise().cancelState();
    } else {
        return nullptr;
    }
}
}  // namespace detail

// `co_await isCancelled()` tells whether the current task was cancelled,
// without suspending.
struct IsCancelledAwaiter {
    bool result = false;
    bool await_ready() const noexcept { return false; }
    template <class P>
    bool await_suspend(std::coroutine_handle<P> h) noexcept {
        auto state = detail::cancelStateOf(h);
        result = state && state->isCancelled();
        return false;
    }
    bool await_resume() const noexcept { return result; }
};
inline IsCancelledAwaiter isCancelled() {
    return {};
}

// `co_await checkCancellation()` throws CancelledError when the current task
// was cancelled.
struct CheckCancellationAwaiter {
    bool cancelled = false;
    bool await_ready() const noexcept { return false; }
    template <class P>
    bool await_suspend(std::coroutine_handle<P> h) noexcept {
        auto state = detail::cancelStateOf(h);
        cancelled = state && state->isCancelled();
        return false;
    }
    void await_resume() const {
        if (cancelled) throw CancelledError();
    }
};
inline CheckCancellationAwaiter checkCancellation() {
    return {};
}

// `co_await currentCancelState()` gives the current task's state (may be null
// for a task that was never started under a scope).
struct CurrentCancelStateAwaiter {
    std::shared_ptr<CancelState> state;
    bool await_ready() const noexcept { return false; }
    template <class P>
    bool await_suspend(std::coroutine_handle<P> h) noexcept {
        state = detail::cancelStateOf(h);
        return false;
    }
    std::shared_ptr<CancelState> await_resume() noexcept { return std::move(state); }
};
inline CurrentCancelStateAwaiter currentCancelState() {
    return {};
}

}  // namespace tolvik
