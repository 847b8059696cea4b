#pragma once

#include "TolvikCore/Engine/EngineClock.h"

namespace tolvik {

// The wall clock. Stateless, so reads from any thread are safe.
class SystemClock final : public EngineClock {
public:
    Date now() const override;
};

}  // namespace tolvik
