#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

#include "TolvikCore/Async/Executor.h"
#include "TolvikCore/Async/Root.h"
#include "TolvikCore/Async/Task.h"

namespace tolvik {

template <class T>
class SharedTask;

// Owns the fire-and-forget tasks of one object. Declare it as the object's
// last member so it is destroyed first: it cancels what still runs and
// destroys those frames, so no task resumes into a destroyed owner.
// Main thread only.
class Scope {
public:
    explicit Scope(Executor& executor);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

    // Enqueues the task's start (the caller runs on first). A failure other
    // than cancellation is logged with `label`; nothing is rethrown.
    void spawn(Task<void> task, std::string label = {});
    // The same, but the task starts at once, in the caller, and runs until it
    // first suspends (or ends) before this returns; for a caller that has to
    // act as soon as a result that is often ready at once is there, and is
    // ready for the task to run inside it.
    void spawnNow(Task<void> task, std::string label = {});

    // Starts `task` as a joinable operation: any number of awaiters get its
    // result; it can be cancelled through the handle.
    template <class T>
    SharedTask<T> spawnShared(Task<T> task);

    // Requests cancellation of every running task.
    void cancelAll();
    std::size_t runningCount() const { return state_->roots.size(); }
    Executor& executor() const { return *state_->executor; }

    struct State {
        Executor* executor;
        std::unordered_map<std::uint64_t, std::coroutine_handle<detail::RootPromise>> roots;
        std::uint64_t nextID = 1;
    };

    // Registers a root frame and enqueues its start; used by SharedTask.
    static void adopt(const std::shared_ptr<State>& state, detail::Root root);

private:
    // Registers a root frame, which takes itself off the list when it ends;
    // returns its id.
    static std::uint64_t track(const std::shared_ptr<State>& state, detail::Root root);
    static detail::Root rootFor(Task<void> task, std::string label);

    std::shared_ptr<State> state_;
};

}  // namespace tolvik

#include "TolvikCore/Async/SharedTask.h"

namespace tolvik {
template <class T>
SharedTask<T> Scope::spawnShared(Task<T> task) {
    return SharedTask<T>::start(state_, std::move(task));
}
}  // namespace tolvik
