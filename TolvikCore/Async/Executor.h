#pragma once

#include <cstdint>
#include <functional>

#include "TolvikCore/Support/Date.h"

namespace tolvik {

using TimerID = std::uint64_t;

// The main thread's run loop as the core sees it. The application implements
// it on the Qt event loop; tests use ManualExecutor with virtual time.
//
// Thread: `post` may be called from any thread (transport completions come
// back through it); everything else is called on the main thread, and every
// function handed over runs on the main thread. Ownership: the executor owns
// the queued functions until they run or are cancelled. Failure: none.
class Executor {
public:
    virtual ~Executor() = default;

    // Runs `fn` on the main thread after the current work, in posting order.
    virtual void post(std::function<void()> fn) = 0;
    // Runs `fn` once, `seconds` from now (0 or less: as soon as possible).
    virtual TimerID after(double seconds, std::function<void()> fn) = 0;
    // Forgets a timer that has not fired; unknown or fired ids are ignored.
    virtual void cancelTimer(TimerID id) = 0;
    // The time the timers run on.
    virtual Date now() const = 0;
};

}  // namespace tolvik
