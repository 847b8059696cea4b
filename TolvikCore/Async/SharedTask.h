#pragma once

#include <map>
#include <memory>

#include "TolvikCore/Async/Root.h"
#include "TolvikCore/Async/Scope.h"

namespace tolvik {

// A joinable handle on a running operation: several coroutines (including
// ones that come after it finished) await one result; every suspended
// awaiter is resumed through the executor. Copyable; the operation belongs
// to the Scope that started it, not to the handles. When that Scope dies
// before the operation ends, every awaiter gets CancelledError.
template <class T>
class SharedTask {
public:
    SharedTask() = default;

    bool valid() const { return static_cast<bool>(state_); }
    bool isDone() const { return state_ && state_->done; }
    // Requests cancellation of the operation (cooperative).
    void cancel() const {
        if (state_) state_->cancel->cancel();
    }
    bool operator==(const SharedTask& other) const { return state_ == other.state_; }

    struct State {
        Executor* executor = nullptr;
        std::shared_ptr<CancelState> cancel;
        bool done = false;
        std::optional<detail::Stored<T>> value;
        std::exception_ptr error;
        std::map<std::uint64_t, std::coroutine_handle<>> waiters;
        std::uint64_t nextWaiter = 1;
    };

    struct Awaiter {
        std::shared_ptr<State> state;
        std::uint64_t id = 0;

        Awaiter(std::shared_ptr<State> s) : state(std::move(s)) {}
        Awaiter(const Awaiter&) = delete;
        Awaiter& operator=(const Awaiter&) = delete;
        ~Awaiter() {
            if (id != 0) state->waiters.erase(id);
        }
        bool await_ready() const {
            if (!state) throw std::logic_error("awaiting an empty SharedTask");
            return state->done;
        }
        void await_suspend(std::coroutine_handle<> h) {
            id = state->nextWaiter++;
            state->waiters.emplace(id, h);
        }
        T await_resume() {
            id = 0;
            if (state->error) std::rethrow_exception(state->error);
            if constexpr (!std::is_void_v<T>) return *state->value;
        }
    };
    Awaiter operator co_await() const { return Awaiter(state_); }

    static SharedTask start(const std::shared_ptr<Scope::State>& scope, Task<T> task) {
        SharedTask shared;
        auto state = std::make_shared<State>();
        state->executor = scope->executor;
        shared.state_ = state;
        detail::Deliver<T> deliver = [state](std::optional<detail::Stored<T>> value,
                                             std::exception_ptr error) {
            finish(state, std::move(value), error);
        };
        auto root = detail::runRoot<T>(std::move(task), std::move(deliver));
        state->cancel = root.handle.promise().cancel;
        // The owning scope may die first and destroy the operation: awaiters in
        // other scopes (and later ones) then get the cancellation.
        std::weak_ptr<State> weak = state;
        root.handle.promise().onAbandoned = [weak] {
            if (auto s = weak.lock()) finish(s, std::nullopt, std::make_exception_ptr(CancelledError()));
        };
        Scope::adopt(scope, root);
        return shared;
    }

private:
    static void finish(const std::shared_ptr<State>& state, std::optional<detail::Stored<T>> value,
                       std::exception_ptr error) {
        if (state->done) return;
        state->done = true;
        state->value = std::move(value);
        state->error = error;
        std::weak_ptr<State> weak = state;
        for (auto& [id, handle] : state->waiters) {
            state->executor->post([weak, id = id] {
                auto s = weak.lock();
                if (!s) return;
                auto it = s->waiters.find(id);
                if (it == s->waiters.end()) return;
                auto h = it->second;
                s->waiters.erase(it);
                h.resume();
            });
        }
    }

    std::shared_ptr<State> state_;
};

}  // namespace tolvik
