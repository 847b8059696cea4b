#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <variant>

#include "TolvikCore/Support/Url.h"

namespace tolvik {

// The action button of a notification. It travels as plain values in the
// system notification, so it has no JSON form.
struct NotificationAction {
    // "Open in Cloudflare": the activity's dashboard page.
    struct OpenDashboard {
        Url url;
        bool operator==(const OpenDashboard&) const = default;
    };
    // "View Build Log" on a Build that just started; `workerID` is the Worker's
    // id (account id, "/", Worker name).
    struct ViewBuildLog {
        std::string buildID;
        std::string workerID;
        bool operator==(const ViewBuildLog&) const = default;
    };

    std::variant<OpenDashboard, ViewBuildLog> value;

    static NotificationAction openDashboard(Url url);
    static NotificationAction viewBuildLog(std::string buildID, std::string workerID);

    bool operator==(const NotificationAction&) const = default;
};

}  // namespace tolvik

template <>
struct std::hash<tolvik::NotificationAction> {
    std::size_t operator()(const tolvik::NotificationAction& action) const noexcept;
};
