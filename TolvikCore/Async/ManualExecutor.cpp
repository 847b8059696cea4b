/*
 * Queues posted functions and timers under one mutex and runs them on whichever thread calls
 * runUntilIdle or advance. Both go through runOne, which takes a single function per call and
 * prefers posted work to due timers. The two timer maps mirror each other, so each insertion or
 * removal must touch both.
 */
#include "TolvikCore/Async/ManualExecutor.h"

namespace tolvik {

ManualExecutor::ManualExecutor(Date start) : now_(start) {}

void ManualExecutor::post(std::function<void()> fn) {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(fn));
}

TimerID ManualExecutor::after(double seconds, std::function<void()> fn) {
    std::lock_guard lock(mutex_);
    // Two timers set for 5 seconds at time 10 get keys (15, 0) and (15, 1), so the earlier call
    // fires first.
    TimerKey key{(now_ + (seconds > 0 ? seconds : 0)).seconds, sequence_++};
    TimerID id = nextTimer_++;
    timers_.emplace(key, std::make_pair(id, std::move(fn)));
    timerKeys_.emplace(id, key);
    return id;
}

void ManualExecutor::cancelTimer(TimerID id) {
    std::lock_guard lock(mutex_);
    auto it = timerKeys_.find(id);
    if (it == timerKeys_.end()) return;
    timers_.erase(it->second);
    timerKeys_.erase(it);
}

Date ManualExecutor::now() const {
    std::lock_guard lock(mutex_);
    return now_;
}

bool ManualExecutor::runOne() {
    std::function<void()> fn;
    {
        std::lock_guard lock(mutex_);
        if (!queue_.empty()) {
            fn = std::move(queue_.front());
            queue_.pop_front();
        } else if (!timers_.empty() && timers_.begin()->first.deadline <= now_.seconds) {
            auto it = timers_.begin();
            fn = std::move(it->second.second);
            timerKeys_.erase(it->second.first);
            timers_.erase(it);
        } else {
            return false;
        }
    }
    // Called with the mutex released, because the function may itself post or set timers and the
    // mutex is not recursive.
    fn();
    return true;
}

std::size_t ManualExecutor::runUntilIdle() {
    // A function that keeps reposting itself, or rearming with zero delay, keeps this from
    // returning.
    std::size_t count = 0;
    while (runOne()) ++count;
    return count;
}

void ManualExecutor::advance(double seconds) {
    advanceTo(now() + seconds);
}

void ManualExecutor::advanceTo(Date target) {
    runUntilIdle();
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (timers_.empty() || timers_.begin()->first.deadline > target.seconds) break;
            now_ = Date{std::max(now_.seconds, timers_.begin()->first.deadline)};
        }
        runUntilIdle();
    }
    {
        std::lock_guard lock(mutex_);
        // A target in the past leaves the clock unchanged.
        if (target.seconds > now_.seconds) now_ = target;
    }
    runUntilIdle();
}

std::size_t ManualExecutor::pendingTimers() const {
    std::lock_guard lock(mutex_);
    return timers_.size();
}

std::size_t ManualExecutor::pendingPosts() const {
    std::lock_guard lock(mutex_);
    return queue_.size();
}

}  // namespace tolvik
