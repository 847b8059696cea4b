#pragma once

#include <coroutine>
#include <exception>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <variant>

#include "TolvikCore/Async/Cancellation.h"

namespace tolvik {

template <class T = void>
class Task;

namespace detail {

// Shared part of every task promise: the awaiting coroutine, the failure, the
// cancellation state inherited from the awaiter, and the hand-shake that lets
// an awaiter continue without resuming recursively when the child finished
// synchronously (so long chains of ready awaits never grow the stack, even
// where the compiler does not turn symmetric transfer into a tail call).
struct TaskPromiseBase {
    std::coroutine_handle<> continuation;
    std::exception_ptr exception;
    std::shared_ptr<CancelState> cancel;
    bool completed = false;
    bool awaiterSuspended = false;

    const std::shared_ptr<CancelState>& cancelState() const { return cancel; }

    std::suspend_always initial_suspend() noexcept { return {}; }

    struct FinalAwaiter {
        bool await_ready() const noexcept { return false; }
        template <class P>
        std::coroutine_handle<> await_suspend(std::coroutine_handle<P> h) noexcept {
            auto& p = h.promise();
            p.completed = true;
            if (p.awaiterSuspended && p.continuation) return p.continuation;
            return std::noop_coroutine();
        }
        void await_resume() const noexcept {}
    };
    FinalAwaiter final_suspend() noexcept { return {}; }
    void unhandled_exception() noexcept { exception = std::current_exception(); }
};

template <class T>
struct TaskPromise : TaskPromiseBase {
    std::optional<T> value;
    Task<T> get_return_object() noexcept;
    template <class U>
    void return_value(U&& v) {
        value.emplace(std::forward<U>(v));
    }
    T takeResult() {
        if (exception) std::rethrow_exception(exception);
        return std::move(*value);
    }
};

template <>
struct TaskPromise<void> : TaskPromiseBase {
    Task<void> get_return_object() noexcept;
    void return_void() noexcept {}
    void takeResult() {
        if (exception) std::rethrow_exception(exception);
    }
};

}  // namespace detail

// A lazy coroutine: nothing runs until it is awaited (or started by a Scope,
// SharedTask, TaskGroup or startTask). Move-only; destroying it destroys its
// frame, and with it any child it is awaiting.
template <class T>
class [[nodiscard]] Task {
public:
    using promise_type = detail::TaskPromise<T>;
    using Handle = std::coroutine_handle<promise_type>;
    using ValueType = T;

    Task() noexcept = default;
    explicit Task(Handle h) noexcept : handle_(h) {}
    Task(Task&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
    Task& operator=(Task&& other) noexcept {
        if (this != &other) {
            reset();
            handle_ = std::exchange(other.handle_, {});
        }
        return *this;
    }
    Task(const Task&) = delete;
    Task& operator=(const Task&) = delete;
    ~Task() { reset(); }

    bool valid() const noexcept { return static_cast<bool>(handle_); }
    bool isDone() const noexcept { return handle_ && handle_.promise().completed; }

    struct Awaiter {
        Handle handle;

        bool await_ready() const {
            if (!handle) throw std::logic_error("awaiting an empty Task");
            return handle.promise().completed;
        }
        template <class P>
        bool await_suspend(std::coroutine_handle<P> awaiting) {
            auto& p = handle.promise();
            if (!p.cancel) p.cancel = detail::cancelStateOf(awaiting);
            p.continuation = awaiting;
            handle.resume();
            if (p.completed) return false;
            p.awaiterSuspended = true;
            return true;
        }
        T await_resume() { return handle.promise().takeResult(); }
    };

    Awaiter operator co_await() && noexcept { return Awaiter{handle_}; }
    Awaiter operator co_await() & noexcept { return Awaiter{handle_}; }

    // For the runtime's own drivers.
    Handle handle() const noexcept { return handle_; }

private:
    void reset() noexcept {
        if (handle_) {
            handle_.destroy();
            handle_ = {};
        }
    }
    Handle handle_;
};

namespace detail {
template <class T>
Task<T> TaskPromise<T>::get_return_object() noexcept {
    return Task<T>(std::coroutine_handle<TaskPromise<T>>::from_promise(*this));
}
inline Task<void> TaskPromise<void>::get_return_object() noexcept {
    return Task<void>(std::coroutine_handle<TaskPromise<void>>::from_promise(*this));
}

// Value storage that also works for void results.
template <class T>
using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

}  // namespace detail

}  // namespace tolvik
