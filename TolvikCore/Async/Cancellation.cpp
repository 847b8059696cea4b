#include "TolvikCore/Async/Cancellation.h"

#include <algorithm>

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
    // Callbacks may register or remove others while running: take them out first.
    auto callbacks = std::move(callbacks_);
    callbacks_.clear();
    for (auto& [id, fn] : callbacks) fn();
}

CancelState::CallbackID CancelState::onCancel(std::function<void()> fn) {
    if (cancelled_) return 0;
    auto id = nextID_++;
    callbacks_.emplace_back(id, std::move(fn));
    return id;
}

void CancelState::removeCallback(CallbackID id) {
    if (id == 0) return;
    std::erase_if(callbacks_, [id](const auto& entry) { return entry.first == id; });
}

}  // namespace tolvik
