#pragma once

#include <coroutine>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>

#include "TolvikCore/Async/Executor.h"
#include "TolvikCore/Async/Root.h"

namespace tolvik {

// A value that arrives from elsewhere (another thread, a platform callback,
// a test releasing an answer). One coroutine awaits it; completing it from
// any thread resumes that coroutine through the executor. Create with
// `create` and share the pointer between the two sides.
template <class T>
class CompletionSource : public std::enable_shared_from_this<CompletionSource<T>> {
public:
    static std::shared_ptr<CompletionSource> create(Executor& executor) {
        return std::shared_ptr<CompletionSource>(new CompletionSource(executor));
    }

    template <class U = T>
    void setValue(U&& value) {
        complete(detail::Stored<T>(std::forward<U>(value)), nullptr);
    }
    void setValue() requires std::is_void_v<T> { complete(std::monostate{}, nullptr); }
    void setException(std::exception_ptr error) { complete(std::nullopt, error); }

    struct Awaiter {
        std::shared_ptr<CompletionSource> source;
        detail::AliveToken alive;

        bool await_ready() const {
            std::lock_guard lock(source->mutex_);
            return source->completed_;
        }
        bool await_suspend(std::coroutine_handle<> h) {
            std::lock_guard lock(source->mutex_);
            if (source->completed_) return false;
            if (source->waiter_ && !source->waiterAlive_.expired())
                throw std::logic_error("CompletionSource awaited twice");
            source->waiter_ = h;
            source->waiterAlive_ = alive.weak();
            return true;
        }
        T await_resume() {
            std::lock_guard lock(source->mutex_);
            source->waiter_ = {};
            if (source->error_) std::rethrow_exception(source->error_);
            if constexpr (!std::is_void_v<T>) return std::move(*source->value_);
        }
    };
    Awaiter wait() { return Awaiter{this->shared_from_this(), {}}; }

private:
    explicit CompletionSource(Executor& executor) : executor_(&executor) {}

    void complete(std::optional<detail::Stored<T>> value, std::exception_ptr error) {
        std::coroutine_handle<> waiter;
        std::weak_ptr<char> alive;
        {
            std::lock_guard lock(mutex_);
            if (completed_) throw std::logic_error("CompletionSource completed twice");
            completed_ = true;
            value_ = std::move(value);
            error_ = error;
            waiter = waiter_;
            alive = waiterAlive_;
        }
        if (!waiter) return;
        executor_->post([waiter, alive] {
            // The awaiting frame may have been destroyed (its owner died)
            // while the completion was on its way.
            if (alive.lock()) waiter.resume();
        });
    }

    Executor* executor_;
    mutable std::mutex mutex_;
    bool completed_ = false;
    std::optional<detail::Stored<T>> value_;
    std::exception_ptr error_;
    std::coroutine_handle<> waiter_;
    std::weak_ptr<char> waiterAlive_;
};

}  // namespace tolvik
