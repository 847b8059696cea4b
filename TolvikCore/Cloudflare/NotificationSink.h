#pragma once

#include <string>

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
    // Takes back the notification shown under `identifier`, if one is: the
    // start notice of a Build whose end will not be told (its Worker was muted
    // meanwhile) would otherwise stay. Never fails; a sink that cannot take a
    // notification back does nothing.
    virtual Task<void> withdraw(std::string /*identifier*/) { co_return; }
};

}  // namespace tolvik
