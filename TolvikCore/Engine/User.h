#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

namespace tolvik {

// A signed-in user as the views, the tools and the engine see it. Never stored:
// the engine rebuilds it from the stored users and the status it keeps per id.
struct User {
    enum class Status {
        active,
        // The credential was rejected and cannot be renewed: the user must sign in again.
        needsReauthorization,
    };

    std::string id;  // the Cloudflare user id
    std::optional<std::string> email{};
    Status status = Status::active;

    // The e-mail whenever there is one, even an empty one; the id only without.
    const std::string& displayName() const { return email ? *email : id; }

    bool operator==(const User&) const = default;
};

}  // namespace tolvik

template <>
struct std::hash<tolvik::User> {
    std::size_t operator()(const tolvik::User& user) const noexcept;
};
