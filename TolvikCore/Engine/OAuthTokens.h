#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "TolvikCore/Support/Date.h"
#include "TolvikCore/Support/Json.h"

namespace tolvik {

// The OAuth credential of one user. Equality over all four fields is how the
// engine notices that another process renewed the stored credential.
struct OAuthTokens {
    std::string accessToken;
    // Absent when the token endpoint never issued one; a renewal without one keeps the old.
    std::optional<std::string> refreshToken{};
    // Clock time of the token answer plus the lifetime it gave; absent without a lifetime.
    std::optional<Date> expiresAt{};
    // The scope text of the token answer, unchanged.
    std::optional<std::string> scope{};

    bool operator==(const OAuthTokens&) const = default;
};

// {"accessToken", "refreshToken"?, "expiresAt"?, "scope"?}: absent members are
// left out; a missing or null optional member reads as absent; unknown members
// are ignored. A wrong JSON type anywhere throws DecodingError.
void to_json(Json& json, const OAuthTokens& tokens);
void from_json(const Json& json, OAuthTokens& tokens);

}  // namespace tolvik

template <>
struct std::hash<tolvik::OAuthTokens> {
    std::size_t operator()(const tolvik::OAuthTokens& tokens) const noexcept;
};
