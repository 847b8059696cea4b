#pragma once

#include <optional>
#include <string>

#include "TolvikCore/Support/Bytes.h"
#include "TolvikCore/Support/Json.h"

namespace tolvik {

// A successful (2xx) answer of the token endpoint. Only decoded.
struct TokenResponse {
    std::string accessToken;
    std::optional<std::string> refreshToken;
    std::optional<double> expiresIn;  // seconds, fraction kept
    std::optional<std::string> scope;

    // Parses the body with the snake_case key rule. nullopt when it is not
    // JSON, lacks "access_token" or holds a matched key of the wrong type.
    static std::optional<TokenResponse> decode(const Bytes& body);

    bool operator==(const TokenResponse&) const = default;
};

// Over camelCase keys (after convertKeysFromSnakeCase).
void from_json(const Json& json, TokenResponse& response);

}  // namespace tolvik
