/*
 * Answers header lookups through the free tolvik::headerValue, qualified because the member hides
 * it.
 */
#include "TolvikCore/Cloudflare/HTTPResponse.h"

namespace tolvik {

std::optional<std::string> HTTPResponse::headerValue(std::string_view name) const {
    return tolvik::headerValue(headers, name);
}

}  // namespace tolvik
