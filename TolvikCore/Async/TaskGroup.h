#pragma once

#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include "TolvikCore/Async/Executor.h"
#include "TolvikCore/Async/Root.h"
#include "TolvikCore/Async/Task.h"

namespace tolvik {

// Runs child tasks concurrently and hands out their results as each one
// finishes. When a child fails, `next` cancels the others, waits for every
// one of them to end, then rethrows that failure, so no child outlives the
// group's failure. Cancelling the task that awaits `next` cancels the
// children. Destroying the group destroys children that still run.
// Main thread only; the group must outlive the awaits of `next`. One task at
// a time awaits `next` or `drain`: a second one at once gets std::logic_error.
template <class T>
class TaskGroup {
public:
    using Value = detail::Stored<T>;

    explicit TaskGroup(Executor& executor) : state_(std::make_shared<State>()) {
        state_->executor = &executor;
        state_->cancel = CancelState::make();
    }
    TaskGroup(const TaskGroup&) = delete;
    TaskGroup& operator=(const TaskGroup&) = delete;
    ~TaskGroup() {
        state_->cancel->cancel();
        auto children = std::move(state_->children);
        state_->children.clear();
        for (auto& [id, handle] : children) handle.destroy();
        if (state_->parent) state_->parent->removeCallback(state_->parentCallback);
    }

    // Enqueues the child's start.
    void add(Task<T> task) {
        auto state = state_;
        auto id = state->nextID++;
        detail::Deliver<T> deliver = [weak = std::weak_ptr<State>(state)](std::optional<Value> value,
                                                                          std::exception_ptr error) {
            auto s = weak.lock();
            if (!s) return;
            s->finished.push_back(Result{std::move(value), error});
            wakeWaiter(s);
        };
        auto root = detail::runRoot<T>(std::move(task), std::move(deliver));
        root.handle.promise().cancel = CancelState::makeChild(state->cancel);
        std::weak_ptr<State> weak = state;
        root.handle.promise().onDone = [weak, id](std::coroutine_handle<> h) {
            if (auto s = weak.lock()) {
                s->children.erase(id);
                wakeWaiter(s);
            }
            h.destroy();
        };
        state->children.emplace(id, root.handle);
        state->executor->post([weak, id] {
            auto s = weak.lock();
            if (!s) return;
            auto it = s->children.find(id);
            if (it != s->children.end()) it->second.resume();
        });
    }

    // Children that have not been handed out by `next` yet.
    bool empty() const { return state_->children.empty() && state_->finished.empty(); }

    void cancelAll() { state_->cancel->cancel(); }

    // The next finished child's value, in order of finishing; nullopt once
    // every child has been handed out.
    Task<std::optional<Value>> next() {
        auto state = state_;
        // Named awaiters: g++ 12 may destroy a braced temporary awaiter twice.
        WaitAwaiter anyFinished{state, false, {}};
        co_await anyFinished;
        if (state->finished.empty()) co_return std::nullopt;
        auto result = std::move(state->finished.front());
        state->finished.pop_front();
        if (result.error) {
            state->cancel->cancel();
            WaitAwaiter allEnded{state, true, {}};
            co_await allEnded;
            std::rethrow_exception(result.error);
        }
        co_return std::move(result.value);
    }

    // Waits until every child has ended, dropping their results and failures.
    Task<void> drain() {
        auto state = state_;
        WaitAwaiter allEnded{state, true, {}};
        co_await allEnded;
        state->finished.clear();
    }

private:
    struct Result {
        std::optional<Value> value;
        std::exception_ptr error;
    };
    struct State {
        Executor* executor = nullptr;
        std::shared_ptr<CancelState> cancel;
        std::map<std::uint64_t, std::coroutine_handle<detail::RootPromise>> children;
        std::deque<Result> finished;
        std::uint64_t nextID = 1;
        std::coroutine_handle<> waiter;
        std::weak_ptr<char> waiterAlive;
        bool waitingForAll = false;
        std::shared_ptr<CancelState> parent;
        CancelState::CallbackID parentCallback = 0;
    };

    static bool satisfied(const State& s, bool all) {
        return all ? s.children.empty() : (!s.finished.empty() || s.children.empty());
    }

    static void wakeWaiter(const std::shared_ptr<State>& s) {
        if (!s->waiter || !satisfied(*s, s->waitingForAll)) return;
        auto h = std::exchange(s->waiter, {});
        std::weak_ptr<char> alive = s->waiterAlive;
        s->executor->post([h, alive] {
            if (alive.lock()) h.resume();
        });
    }

    struct WaitAwaiter {
        std::shared_ptr<State> state;
        bool all;
        detail::AliveToken alive;

        bool await_ready() const { return satisfied(*state, all); }
        template <class P>
        void await_suspend(std::coroutine_handle<P> h) {
            // One waiter slot: a second would silently replace the first,
            // which would then never be resumed.
            if (state->waiter && !state->waiterAlive.expired())
                throw std::logic_error("TaskGroup: next() or drain() awaited by two tasks at once");
            // The awaiting task's cancellation reaches the children.
            if (!state->parent) {
                if (auto parent = detail::cancelStateOf(h)) {
                    state->parent = parent;
                    std::weak_ptr<CancelState> groupCancel = state->cancel;
                    state->parentCallback = parent->onCancel([groupCancel] {
                        if (auto c = groupCancel.lock()) c->cancel();
                    });
                    if (parent->isCancelled()) state->cancel->cancel();
                }
            }
            state->waiter = h;
            state->waiterAlive = alive.weak();
            state->waitingForAll = all;
        }
        void await_resume() const noexcept {}
    };

    std::shared_ptr<State> state_;
};

// Awaits every task concurrently; results in the order of `tasks`. On the
// first failure the others are cancelled and awaited, then it is rethrown.
template <class T>
Task<std::vector<T>> whenAll(Executor& executor, std::vector<Task<T>> tasks);

namespace detail {
template <class T>
Task<std::pair<std::size_t, T>> indexed(Task<T> task, std::size_t index) {
    co_return std::pair<std::size_t, T>(index, co_await std::move(task));
}
}  // namespace detail

template <class T>
Task<std::vector<T>> whenAll(Executor& executor, std::vector<Task<T>> tasks) {
    TaskGroup<std::pair<std::size_t, T>> group(executor);
    const auto count = tasks.size();
    for (std::size_t i = 0; i < count; ++i) group.add(detail::indexed<T>(std::move(tasks[i]), i));
    std::vector<std::optional<T>> slots(count);
    while (auto item = co_await group.next()) slots[item->first].emplace(std::move(item->second));
    std::vector<T> results;
    results.reserve(count);
    for (auto& slot : slots) results.push_back(std::move(*slot));
    co_return results;
}

}  // namespace tolvik
