#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "TolvikCore/Cloudflare/NotificationSink.h"

namespace tolvik {

// Records every notification posted and taken back, in order; never fails,
// like the real sink.
class RecordingNotificationSink final : public NotificationSink {
public:
    Task<void> post(EngineNotification notification) override;
    Task<void> withdraw(std::string identifier) override;

    std::vector<EngineNotification> posted() const;
    // The identifiers of the posted notifications, in order.
    std::vector<std::string> identifiers() const;
    // The identifiers taken back, in order.
    std::vector<std::string> withdrawn() const;
    void clear();

private:
    mutable std::mutex mutex_;
    std::vector<EngineNotification> posted_;
    std::vector<std::string> withdrawn_;
};

}  // namespace tolvik
