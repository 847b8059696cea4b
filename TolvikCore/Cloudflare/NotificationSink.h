#pragma once

#include "TolvikCore/Async/Task.h"
#include "TolvikCore/Cloudflare/EngineNotification.h"

namespace tolvik {

// Shows engine notifications to the user.
//
// post() never fails towards the engine: a notification the system refuses is
// simply not shown. The engine awaits each post before it goes on.
// Thread: called on the main thread; the work may continue elsewhere while the
// engine waits. Ownership: the engine owns its sink for its whole life.
class NotificationSink {
public:
    virtual ~NotificationSink() = default;
    virtual Task<void> post(EngineNotification notification) = 0;
};

}  // namespace tolvik
