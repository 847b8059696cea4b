#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "TolvikCore/Cloudflare/NotificationAction.h"
#include "TolvikCore/Cloudflare/NotificationTarget.h"

namespace tolvik {

// One notification as the engine hands it to the NotificationSink. Title and
// body are already localized. `identifier` is stable per event: a later
// notification with the same identifier replaces the earlier one.
struct EngineNotification {
    std::string identifier;
    std::string threadIdentifier;
    std::string title;
    std::string body;
    std::optional<NotificationTarget> target;  // absent: a click leads nowhere
    std::optional<NotificationAction> action;  // absent: no button

    EngineNotification() = default;
    EngineNotification(std::string identifier, std::string threadIdentifier, std::string title,
                       std::string body, std::optional<NotificationTarget> target = std::nullopt,
                       std::optional<NotificationAction> action = std::nullopt)
        : identifier(std::move(identifier)),
          threadIdentifier(std::move(threadIdentifier)),
          title(std::move(title)),
          body(std::move(body)),
          target(std::move(target)),
          action(std::move(action)) {}

    bool operator==(const EngineNotification&) const = default;
};

}  // namespace tolvik

template <>
struct std::hash<tolvik::EngineNotification> {
    std::size_t operator()(const tolvik::EngineNotification& notification) const noexcept;
};
