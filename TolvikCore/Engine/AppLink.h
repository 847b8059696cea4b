#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "TolvikCore/Support/Url.h"

namespace tolvik {

// A link of the application's own URL scheme: where an opened URL leads (from the
// widget, a notification page, the browser). "<scheme>://usage?account=<id>",
// "<scheme>://deployments?account=<id>[&worker=<name>[&activity=<id>]]",
// "<scheme>://integrations".
struct AppLink {
    // Select the account and show its usage.
    struct Usage {
        std::string accountID;
        bool operator==(const Usage&) const = default;
    };
    // Select the account, show its Deployments and highlight one activity.
    struct Deployments {
        std::string accountID;
        std::optional<std::string> worker;    // the Worker's name within the account
        std::optional<std::string> activity;  // "build-<id>" or "deployment-<id>"
        bool operator==(const Deployments&) const = default;
    };
    // Open the settings on the Integrations pane.
    struct Integrations {
        bool operator==(const Integrations&) const = default;
    };

    std::variant<Usage, Deployments, Integrations> destination;

    AppLink(Usage usage) : destination(std::move(usage)) {}
    AppLink(Deployments deployments) : destination(std::move(deployments)) {}
    AppLink(Integrations integrations) : destination(integrations) {}

    // nullptr when the link is of another case.
    const Usage* usage() const { return std::get_if<Usage>(&destination); }
    const Deployments* deployments() const { return std::get_if<Deployments>(&destination); }
    bool isIntegrations() const { return std::holds_alternative<Integrations>(destination); }

    // Nothing unless the URL's scheme is exactly `scheme` (letter case counts, as
    // it does for the host) and its host names a destination with what that
    // destination needs. Of repeated query items only the first counts; an empty
    // value counts as absent. An activity is taken only together with a worker.
    static std::optional<AppLink> parse(const Url& url, std::string_view scheme);

    // The URL of this link; values are percent-encoded as query values, absent
    // values leave their item out. Nothing when `scheme` cannot start a URL.
    std::optional<Url> url(std::string_view scheme) const;

    bool operator==(const AppLink&) const = default;
};

}  // namespace tolvik

template <>
struct std::hash<tolvik::AppLink> {
    std::size_t operator()(const tolvik::AppLink& link) const noexcept;
};
