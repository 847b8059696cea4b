#pragma once

#include "TolvikCore/Support/Date.h"

namespace tolvik {

// The clock port: every deadline, budget and time stamp of the engine reads it.
//
// Thread: now() is called on the main thread and, through the Cloudflare
// client's request hook, from any thread, so implementations must allow
// concurrent reads. Failure: none.
class EngineClock {
public:
    virtual ~EngineClock() = default;
    virtual Date now() const = 0;
};

}  // namespace tolvik
