/*
 * Appends posted notifications and withdrawn identifiers to two separate lists under one mutex and
 * returns copies, so a caller can go through a result while other threads go on posting.
 */
#include "support/RecordingNotificationSink.h"

namespace tolvik {

Task<void> RecordingNotificationSink::post(EngineNotification notification) {
    // The body has no co_await, so the lock is never held across a suspension.
    std::lock_guard lock(mutex_);
    posted_.push_back(std::move(notification));
    co_return;
}

Task<void> RecordingNotificationSink::withdraw(std::string identifier) {
    std::lock_guard lock(mutex_);
    withdrawn_.push_back(std::move(identifier));
    co_return;
}

std::vector<std::string> RecordingNotificationSink::withdrawn() const {
    std::lock_guard lock(mutex_);
    return withdrawn_;
}

std::vector<EngineNotification> RecordingNotificationSink::posted() const {
    std::lock_guard lock(mutex_);
    return posted_;
}

std::vector<std::string> RecordingNotificationSink::identifiers() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> identifiers;
    for (const auto& notification : posted_) identifiers.push_back(notification.identifier);
    return identifiers;
}

void RecordingNotificationSink::clear() {
    // One lock covers both lists, so no reader sees one emptied without the other being next.
    std::lock_guard lock(mutex_);
    posted_.clear();
    withdrawn_.clear();
}

}  // namespace tolvik
