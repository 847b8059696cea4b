/*
 * Builds, compares and prints the failures of Cloudflare calls. Each factory sets the kind, fills
 * in that kind's payload and calls describe() last, leaving the other payload fields at their
 * defaults. The finished text is stored in the error, which lets what() hand out a pointer without
 * formatting anything.
 */
#include "TolvikCore/Cloudflare/CloudflareError.h"

#include <algorithm>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

namespace tolvik {

CloudflareError CloudflareError::rateLimited(std::optional<double> retryAfter) {
    CloudflareError error(Kind::rateLimited);
    error.retryAfter_ = retryAfter;
    error.describe();
    return error;
}

// The codes are kept beside the messages for isAuthenticationError(); they appear neither in the
// description nor in equality. Nothing here ties a code to a message by position.
CloudflareError CloudflareError::api(int status, std::vector<std::string> messages, std::vector<int> codes) {
    CloudflareError error(Kind::api);
    error.status_ = status;
    error.messages_ = std::move(messages);
    error.codes_ = std::move(codes);
    error.describe();
    return error;
}

CloudflareError CloudflareError::decoding(std::string description) {
    CloudflareError error(Kind::decoding);
    error.detail_ = std::move(description);
    error.describe();
    return error;
}

CloudflareError CloudflareError::transport(std::string description) {
    CloudflareError error(Kind::transport);
    error.detail_ = std::move(description);
    error.describe();
    return error;
}

CloudflareError CloudflareError::unauthorized() {
    CloudflareError error(Kind::unauthorized);
    error.describe();
    return error;
}

CloudflareError CloudflareError::analyticsRateLimited() {
    CloudflareError error(Kind::analyticsRateLimited);
    error.describe();
    return error;
}

bool CloudflareError::isAuthenticationError() const {
    constexpr int authenticationErrorCode = 10000;
    // The code may stand anywhere in the list: status 403 with codes {7, 10000} is true, while 401
    // with {10000} is false.
    return kind_ == Kind::api && status_ == 403 &&
           std::find(codes_.begin(), codes_.end(), authenticationErrorCode) != codes_.end();
}

bool CloudflareError::operator==(const CloudflareError& other) const {
    if (kind_ != other.kind_) return false;
    switch (kind_) {
        case Kind::rateLimited:
            // Compared as numbers, so a NaN equals nothing, not even itself.
            if (retryAfter_.has_value() != other.retryAfter_.has_value()) return false;
            // Presence is already known to match, so an empty left side means both are empty and
            // equal.
            return !retryAfter_ || *retryAfter_ == *other.retryAfter_;
        case Kind::api:
            // Codes are ignored, so two equal errors can still differ in isAuthenticationError().
            return status_ == other.status_ && messages_ == other.messages_;
        case Kind::decoding:
        case Kind::transport:
            return detail_ == other.detail_;
        case Kind::unauthorized:
        case Kind::analyticsRateLimited:
            return true;
    }
    return false;
}

namespace {

// Texts are quoted with JSON escaping so a message with quotes or line breaks
// stays on one readable log line.
std::string quotedText(const std::string& text) {
    // Indent -1 keeps the output on one line, false leaves non-ASCII characters unescaped, and the
    // replace handler turns invalid UTF-8 into U+FFFD where the default would throw while an error
    // is being built.
    return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

// Reads the payload fields, so it must run after they are set; a later change to them would leave
// the text stale.
void CloudflareError::describe() {
    switch (kind_) {
        case Kind::rateLimited:
            description_ = retryAfter_ ? fmt::format("rateLimited(retryAfter: {})", *retryAfter_)
                                       : "rateLimited(retryAfter: nil)";
            break;
        case Kind::api: {
            std::string list;
            for (const auto& message : messages_) {
                // Even an empty message is quoted as "", so the list is empty only before the
                // first one: {"", "a"} prints as ["", "a"].
                if (!list.empty()) list += ", ";
                list += quotedText(message);
            }
            description_ = fmt::format("api(status: {}, messages: [{}])", status_, list);
            break;
        }
        case Kind::decoding:
            description_ = "decoding(" + quotedText(detail_) + ")";
            break;
        case Kind::transport:
            description_ = "transport(" + quotedText(detail_) + ")";
            break;
        case Kind::unauthorized:
            description_ = "unauthorized";
            break;
        case Kind::analyticsRateLimited:
            description_ = "analyticsRateLimited";
            break;
    }
}

}  // namespace tolvik
