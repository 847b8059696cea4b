#pragma once

#include <optional>
#include <string>

#include "TolvikCore/Support/Bytes.h"
#include "TolvikCore/Support/Json.h"

namespace tolvik {

// A failed answer of the token endpoint. Only decoded.
struct TokenErrorResponse {
    std::string error;  // the OAuth error code, such as "invalid_grant"

    // nullopt when the body is not JSON or has no string "error".
    static std::optional<TokenErrorResponse> decode(const Bytes& body);

    bool operator==(const TokenErrorResponse&) const = default;
};

// Over camelCase keys (after convertKeysFromSnakeCase).
void from_json(const Json& json, TokenErrorResponse& response);

}  // namespace tolvik
