#include "TolvikCore/Cloudflare/HTTPResponse.h"

#include "TolvikCore/Support/Text.h"

namespace tolvik {

std::optional<std::string> HTTPResponse::headerValue(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (equalsIgnoringCase(key, name)) return value;
    }
    return std::nullopt;
}

}  // namespace tolvik
