#include "TolvikCore/Async/Scope.h"

#include <typeinfo>

#include "TolvikCore/Support/Log.h"

namespace tolvik {

Scope::Scope(Executor& executor) : state_(std::make_shared<State>(State{&executor, {}, 1})) {}

Scope::~Scope() {
    cancelAll();
    // Destroying a frame runs the destructors of its awaiters, which only
    // unregister themselves; take the map out so nothing sees it half-torn.
    auto roots = std::move(state_->roots);
    state_->roots.clear();
    for (auto& [id, handle] : roots) handle.destroy();
}

void Scope::cancelAll() {
    // Copy first: a cancellation callback may end a task and edit the map.
    std::vector<std::shared_ptr<CancelState>> states;
    for (auto& [id, handle] : state_->roots) states.push_back(handle.promise().cancel);
    for (auto& state : states) state->cancel();
}

std::uint64_t Scope::track(const std::shared_ptr<State>& state, detail::Root root) {
    auto id = state->nextID++;
    std::weak_ptr<State> weak = state;
    root.handle.promise().onDone = [weak, id](std::coroutine_handle<> h) {
        if (auto s = weak.lock()) s->roots.erase(id);
        h.destroy();
    };
    state->roots.emplace(id, root.handle);
    return id;
}

void Scope::adopt(const std::shared_ptr<State>& state, detail::Root root) {
    auto id = track(state, root);
    std::weak_ptr<State> weak = state;
    state->executor->post([weak, id] {
        auto s = weak.lock();
        if (!s) return;
        auto it = s->roots.find(id);
        if (it == s->roots.end()) return;
        auto handle = it->second;
        handle.resume();
    });
}

detail::Root Scope::rootFor(Task<void> task, std::string label) {
    detail::Deliver<void> deliver = [label = std::move(label)](std::optional<std::monostate>,
                                                               std::exception_ptr error) {
        if (!error) return;
        try {
            std::rethrow_exception(error);
        } catch (const CancelledError&) {
        } catch (const std::exception& e) {
            logError(LogCategory::engine,
                     "Task " + (label.empty() ? std::string("(unnamed)") : label) + " failed: " + e.what());
        } catch (...) {
            logError(LogCategory::engine, "Task " + (label.empty() ? std::string("(unnamed)") : label) +
                                              " failed with an unknown error");
        }
    };
    return detail::runRoot<void>(std::move(task), std::move(deliver));
}

void Scope::spawn(Task<void> task, std::string label) {
    adopt(state_, rootFor(std::move(task), std::move(label)));
}

void Scope::spawnNow(Task<void> task, std::string label) {
    auto root = rootFor(std::move(task), std::move(label));
    track(state_, root);
    // A task that ends here takes itself off the list and frees its frame
    // inside resume(); the handle is not touched afterwards.
    root.handle.resume();
}

}  // namespace tolvik
