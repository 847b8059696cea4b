#pragma once

#include <deque>
#include <map>
#include <mutex>
#include <unordered_map>

#include "TolvikCore/Async/Executor.h"

namespace tolvik {

// Deterministic executor with virtual time for tests: posted work runs in
// FIFO order, timers by (deadline, sequence). Time moves only through
// `advance`, so a test controls every deadline and never sleeps.
class ManualExecutor final : public Executor {
public:
    explicit ManualExecutor(Date start = Date::fromUTC(2026, 1, 1));

    void post(std::function<void()> fn) override;
    TimerID after(double seconds, std::function<void()> fn) override;
    void cancelTimer(TimerID id) override;
    Date now() const override;

    // Runs posted work and timers that are due now until nothing is left.
    // Returns how many functions ran.
    std::size_t runUntilIdle();
    // Moves time forward by `seconds`, running every timer on the way at its
    // own deadline, with the posted work it causes in between.
    void advance(double seconds);
    void advanceTo(Date target);

    std::size_t pendingTimers() const;
    std::size_t pendingPosts() const;

private:
    struct TimerKey {
        double deadline;
        std::uint64_t sequence;
        auto operator<=>(const TimerKey&) const = default;
    };
    bool runOne();

    mutable std::mutex mutex_;
    Date now_;
    std::deque<std::function<void()>> queue_;
    std::map<TimerKey, std::pair<TimerID, std::function<void()>>> timers_;
    std::unordered_map<TimerID, TimerKey> timerKeys_;
    std::uint64_t sequence_ = 0;
    TimerID nextTimer_ = 1;
};

}  // namespace tolvik
