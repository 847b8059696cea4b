/*
 * Finds header values by name without regard to case, and hashes a whole request from the same
 * members that its equality compares.
 */
#include "TolvikCore/Cloudflare/HTTPRequest.h"

#include "TolvikCore/Support/Hashing.h"
#include "TolvikCore/Support/Text.h"

const std::string* tolvik::findHeader(const HTTPHeaders& headers, std::string_view name) {
    for (const auto& [key, value] : headers) {
        if (equalsIgnoringCase(key, name)) return &value;
    }
    return nullptr;
}

std::optional<std::string> tolvik::headerValue(const HTTPHeaders& headers, std::string_view name) {
    // Copies the value, so the result stays usable after the map is changed or gone, unlike the
    // pointer from findHeader.
    if (const auto* value = findHeader(headers, name)) return *value;
    return std::nullopt;
}

std::size_t std::hash<tolvik::HTTPRequest>::operator()(const tolvik::HTTPRequest& request) const noexcept {
    std::size_t seed = 0;
    tolvik::hashCombineValue(seed, request.method);
    tolvik::hashCombineValue(seed, request.url);
    // The count marks where the pairs end: one header feeds 1, name, value, and only then the
    // body's marker.
    tolvik::hashCombine(seed, request.headers.size());
    for (const auto& [name, value] : request.headers) {
        tolvik::hashCombineValue(seed, name);
        tolvik::hashCombineValue(seed, value);
    }
    if (request.body) {
        tolvik::hashCombine(seed, 1);
        tolvik::hashCombineValue(seed, *request.body);
    } else {
        tolvik::hashCombine(seed, 0);
    }
    return seed;
}
