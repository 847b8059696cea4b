#pragma once

#include <exception>
#include <optional>
#include <string>
#include <vector>

namespace tolvik {

// The one failure of every Cloudflare call. Build a value with the factory of
// its case; read the payload through the accessors of that case. Equality is
// per case and payload (a NaN retry-after equals nothing); description() (also
// what()) spells the case with its values, as log lines print it, e.g.
// `api(status: 403, messages: ["a", "b"])`.
class CloudflareError : public std::exception {
public:
    enum class Kind { rateLimited, api, decoding, transport, unauthorized, analyticsRateLimited };

    // HTTP 429, or a rate-limit pause in force; seconds from Retry-After when known.
    static CloudflareError rateLimited(std::optional<double> retryAfter = std::nullopt);
    // The envelope check failed: the HTTP status and Cloudflare's messages in
    // order, with their error codes where the answer gave them.
    static CloudflareError api(int status, std::vector<std::string> messages = {},
                               std::vector<int> codes = {});
    // A 2xx body did not decode; carries the decoder's description.
    static CloudflareError decoding(std::string description);
    // No answer arrived (or the request could not be made); carries the reason.
    static CloudflareError transport(std::string description);
    // HTTP 401, or no usable credential.
    static CloudflareError unauthorized();
    // The analytics API's own rate limit.
    static CloudflareError analyticsRateLimited();

    Kind kind() const { return kind_; }
    bool is(Kind kind) const { return kind_ == kind; }

    // rateLimited only (nullopt otherwise).
    std::optional<double> retryAfter() const { return retryAfter_; }
    // api only (0 and empty otherwise).
    int status() const { return status_; }
    const std::vector<std::string>& messages() const { return messages_; }
    // api only: Cloudflare's error codes, in order (not part of equality).
    const std::vector<int>& codes() const { return codes_; }
    // api 403 with Cloudflare's error code 10000 ("Authentication error"): how
    // Cloudflare refuses many dead tokens, but also a token that lacks a
    // permission for the resource asked for.
    bool isAuthenticationError() const;
    // decoding and transport only (empty otherwise).
    const std::string& detail() const { return detail_; }

    std::string description() const { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }

    bool operator==(const CloudflareError& other) const;

private:
    explicit CloudflareError(Kind kind) : kind_(kind) {}
    void describe();

    Kind kind_;
    std::optional<double> retryAfter_;
    int status_ = 0;
    std::vector<std::string> messages_;
    std::vector<int> codes_;
    std::string detail_;
    std::string description_;
};

}  // namespace tolvik
