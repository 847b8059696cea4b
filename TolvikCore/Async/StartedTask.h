#pragma once

#include <memory>
#include <stdexcept>

#include "TolvikCore/Async/Executor.h"
#include "TolvikCore/Async/ManualExecutor.h"
#include "TolvikCore/Async/Root.h"
#include "TolvikCore/Async/Task.h"

namespace tolvik {

// A task started at the top level and owned by this handle: the application
// uses it for its start-up work, tests for driving a task while they move
// virtual time. Destroying the handle destroys a task that still runs.
template <class T>
class StartedTask {
public:
    StartedTask(Executor& executor, Task<T> task) : state_(std::make_shared<State>()) {
        std::weak_ptr<State> weak = state_;
        detail::Deliver<T> deliver = [weak](std::optional<detail::Stored<T>> value,
                                            std::exception_ptr error) {
            if (auto s = weak.lock()) {
                s->done = true;
                s->value = std::move(value);
                s->error = error;
            }
        };
        auto root = detail::runRoot<T>(std::move(task), std::move(deliver));
        state_->handle = root.handle;
        state_->cancel = root.handle.promise().cancel;
        root.handle.promise().onDone = [weak](std::coroutine_handle<> h) {
            if (auto s = weak.lock()) s->handle = {};
            h.destroy();
        };
        executor.post([weak] {
            auto s = weak.lock();
            if (s && s->handle) s->handle.resume();
        });
    }
    StartedTask(StartedTask&&) noexcept = default;
    // The task this handle owned is destroyed, as by the destructor: nothing
    // may run on without an owner.
    StartedTask& operator=(StartedTask&& other) noexcept {
        if (this != &other) {
            destroyTask();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    ~StartedTask() { destroyTask(); }

    bool isDone() const { return state_->done; }
    void cancel() const { state_->cancel->cancel(); }
    // The result; rethrows the task's failure; std::logic_error if unfinished.
    T result() {
        if (!state_->done) throw std::logic_error("the task has not finished");
        if (state_->error) std::rethrow_exception(state_->error);
        if constexpr (!std::is_void_v<T>) return std::move(*state_->value);
    }

private:
    void destroyTask() noexcept {
        if (state_ && state_->handle) std::exchange(state_->handle, {}).destroy();
    }

    struct State {
        std::coroutine_handle<detail::RootPromise> handle;
        std::shared_ptr<CancelState> cancel;
        bool done = false;
        std::optional<detail::Stored<T>> value;
        std::exception_ptr error;
    };
    std::shared_ptr<State> state_;
};

template <class T>
StartedTask<T> startTask(Executor& executor, Task<T> task) {
    return StartedTask<T>(executor, std::move(task));
}

// Starts the task, runs the executor until idle (no time passes) and returns
// the result. Throws std::logic_error when the task is still waiting.
template <class T>
T runToCompletion(ManualExecutor& executor, Task<T> task) {
    auto started = startTask(executor, std::move(task));
    executor.runUntilIdle();
    if (!started.isDone()) throw std::logic_error("the task did not finish without time passing");
    return started.result();
}

}  // namespace tolvik
