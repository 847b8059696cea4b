#pragma once

#include "TolvikCore/Async/ManualExecutor.h"
#include "TolvikCore/Engine/EngineClock.h"

namespace tolvik {

// The engine's clock in tests: the virtual time of the ManualExecutor that runs
// the test, so timers and the engine's deadlines agree. Move time with
// executor.advance(seconds). Safe from any thread (the executor locks).
class ManualClock final : public EngineClock {
public:
    explicit ManualClock(const ManualExecutor& executor) : executor_(executor) {}
    Date now() const override { return executor_.now(); }

private:
    const ManualExecutor& executor_;
};

}  // namespace tolvik
