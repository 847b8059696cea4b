/*
 * Turns the body of a failed token request into a TokenErrorResponse: decode parses it, converts
 * its keys and lets from_json fill the result, with a DecodingError becoming nullopt.
 */
#include "TolvikCore/Cloudflare/TokenErrorResponse.h"

#include "TolvikCore/Cloudflare/SnakeCaseKeys.h"

namespace tolvik {

void from_json(const Json& json, TokenErrorResponse& response) {
    response.error = requiredMember<std::string>(json, "error");
}

std::optional<TokenErrorResponse> TokenErrorResponse::decode(const Bytes& body) {
    try {
        return decodeValue<TokenErrorResponse>(convertKeysFromSnakeCase(parseJson(body)));
    } catch (const DecodingError&) {
        return std::nullopt;
    }
}

}  // namespace tolvik
