#include "TolvikCore/Async/Cancellation.h"

namespace tolvik {

std::shared_ptr<CancelState> CancelState::makeChild(const std::shared_ptr<CancelState>& parent) {
    auto child = make();
    if (!parent) return child;
    if (parent->isCancelled()) {
        child->cancelled_ = true;
        return child;
    }
    child->parent_ = parent;
    std::weak_ptr<CancelState> weakChild = child;
    child->parentCallback_ = parent->onCancel([weakChild] {
        if (auto c = weakChild.lock()) c->cancel();
    });
    return child;
}

CancelState::~CancelState() {
    if (auto parent = parent_.lock()) parent->removeCallback(parentCallback_);
}

void CancelState::cancel() {
    if (cancelled_) return;
    cancelled_ = true;
    // A callback may destroy the last owner of this state (a task frame that
    // holds it), so keep it alive for the walk.
    auto keepAlive = weak_from_this().lock();
    // One at a time from the live list: a callback may remove later ones (a
    // sleep whose frame it destroyed), and those must not run. Nothing is
    // added meanwhile, as onCancel refuses once cancelled.
    while (!callbacks_.empty()) {
        auto first = callbacks_.begin();
        auto fn = std::move(first->second);
        callbacks_.erase(first);
        fn();
    }
}

CancelState::CallbackID CancelState::onCancel(std::function<void()> fn) {
    if (cancelled_) return 0;
    auto id = nextID_++;
    callbacks_.emplace(id, std::move(fn));
    return id;
}

void CancelState::removeCallback(CallbackID id) {
    if (id == 0) return;
    callbacks_.erase(id);
}

}  // namespace tolvik
