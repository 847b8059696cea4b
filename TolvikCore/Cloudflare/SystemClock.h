#pragma once

#include "TolvikCore/Cloudflare/EngineClock.h"

namespace tolvik {

// The wall clock. Stateless, so reads from any thread are safe.
class SystemClock final : public EngineClock {
public:
    Date now() const override;
};

}  // namespace tolvik
