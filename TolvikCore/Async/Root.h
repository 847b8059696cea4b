#pragma once

#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include "TolvikCore/Async/Task.h"

namespace tolvik::detail {

// The frame at the bottom of a running task tree (spawned, shared, group
// child or driven task). It owns the awaited Task, so destroying a suspended
// root destroys the whole tree, and every awaiter on the way unregisters
// itself. Its owner learns of the end through `onDone`, called once the root
// is suspended at its final point, where destroying it is allowed.
struct RootPromise;

struct Root {
    using promise_type = RootPromise;
    std::coroutine_handle<RootPromise> handle;
};

struct RootPromise {
    std::shared_ptr<CancelState> cancel = CancelState::make();
    std::function<void(std::coroutine_handle<>)> onDone;
    // Called when the frame is destroyed before it finished (its owner died),
    // so whoever waits for the result can be told instead of waiting forever.
    std::function<void()> onAbandoned;
    bool finished = false;

    RootPromise() = default;
    RootPromise(const RootPromise&) = delete;
    RootPromise& operator=(const RootPromise&) = delete;
    ~RootPromise() {
        if (!finished && onAbandoned) onAbandoned();
    }

    const std::shared_ptr<CancelState>& cancelState() const { return cancel; }

    Root get_return_object() noexcept {
        return Root{std::coroutine_handle<RootPromise>::from_promise(*this)};
    }
    std::suspend_always initial_suspend() noexcept { return {}; }

    struct FinalAwaiter {
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<RootPromise> h) noexcept {
            h.promise().finished = true;
            auto done = std::move(h.promise().onDone);
            if (done) {
                done(h);
            } else {
                h.destroy();
            }
        }
        void await_resume() const noexcept {}
    };
    FinalAwaiter final_suspend() noexcept { return {}; }
    void return_void() noexcept {}
    void unhandled_exception() noexcept { std::terminate(); }
};

template <class T>
using Deliver = std::function<void(std::optional<Stored<T>>, std::exception_ptr)>;

// Awaits `task` and hands its result or failure to `deliver`.
template <class T>
Root runRoot(Task<T> task, Deliver<T> deliver) {
    std::optional<Stored<T>> value;
    std::exception_ptr error;
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            value.emplace();
        } else {
            value.emplace(co_await std::move(task));
        }
    } catch (...) {
        error = std::current_exception();
    }
    deliver(std::move(value), error);
}

// Keeps a waiting coroutine's identity so that work posted to resume it can
// tell whether the awaiter (and its frame) still exists.
struct AliveToken {
    std::shared_ptr<char> token = std::make_shared<char>(0);
    std::weak_ptr<char> weak() const { return token; }
};

}  // namespace tolvik::detail
