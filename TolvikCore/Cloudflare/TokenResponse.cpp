/*
 * Turns the body of a token answer into a TokenResponse: decode parses it and converts its keys
 * before from_json looks them up in camel case, so "access_token" is found as "accessToken".
 */
#include "TolvikCore/Cloudflare/TokenResponse.h"

#include "TolvikCore/Cloudflare/SnakeCaseKeys.h"

namespace tolvik {

void from_json(const Json& json, TokenResponse& response) {
    response.accessToken = requiredMember<std::string>(json, "accessToken");
    response.refreshToken = optionalMember<std::string>(json, "refreshToken");
    response.expiresIn = optionalMember<double>(json, "expiresIn");
    response.scope = optionalMember<std::string>(json, "scope");
}

std::optional<TokenResponse> TokenResponse::decode(const Bytes& body) {
    try {
        return decodeValue<TokenResponse>(convertKeysFromSnakeCase(parseJson(body)));
    } catch (const DecodingError&) {
        // Only DecodingError means an unreadable body; an exception of another type still reaches
        // the caller.
        return std::nullopt;
    }
}

}  // namespace tolvik
