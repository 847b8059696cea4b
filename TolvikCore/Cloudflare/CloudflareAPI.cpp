#include "TolvikCore/Cloudflare/CloudflareAPI.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <stdexcept>
#include <system_error>

#include "TolvikCore/Async/Cancellation.h"
#include "TolvikCore/Support/BuildInfo.h"
#include "TolvikCore/Support/EndpointOverride.h"
#include "TolvikCore/Support/Localization.h"
#include "TolvikCore/Support/Log.h"
#include "TolvikCore/Support/Text.h"
#include "TolvikCore/Support/UrlEncoding.h"

namespace tolvik {

namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// A path value that would vanish ("") or be read as a dot-segment (".", "..")
// changes which resource the request addresses; such values are never sent.
void checkPathSegment(const std::string& segment) {
    if (segment.empty() || segment == "." || segment == "..") {
        throw CloudflareError::transport(
            tr("The request was not sent: an identifier in its address is empty, \".\" or \"..\"."));
    }
}

// Latest-builds batches join script tags with ","; the comma stays literal, as
// Cloudflare expects a comma-separated list, while everything else that could
// end or split the value ("&", "=", "+", "#", " ") is escaped.
std::string encodeQueryComponent(const std::string& text) {
    std::string encoded;
    std::size_t start = 0;
    while (true) {
        auto comma = text.find(',', start);
        encoded += percentEncodeQueryValue(std::string_view(text).substr(start, comma - start));
        if (comma == std::string::npos) break;
        encoded += ',';
        start = comma + 1;
    }
    return encoded;
}

// "YYYY-MM-DDTHH:MM:SS" then "Z" or "+HH:MM"/"-HH:MM": the internet date-time
// without fraction, with every separator required. The "T" and the "Z" may be
// written in lower case, as the internet date-time allows.
bool hasInternetDateTimeShape(std::string_view text) {
    constexpr std::string_view pattern = "dddd-dd-ddTdd:dd:dd";
    if (text.size() != pattern.size() + 1 && text.size() != pattern.size() + 6) return false;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const char c = text[i];
        const bool fits = pattern[i] == 'd' ? isDigit(c) : c == pattern[i] || (pattern[i] == 'T' && c == 't');
        if (!fits) return false;
    }
    std::string_view zone = text.substr(pattern.size());
    if (zone == "Z" || zone == "z") return true;
    return zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && isDigit(zone[1]) && isDigit(zone[2]) &&
           zone[3] == ':' && isDigit(zone[4]) && isDigit(zone[5]);
}

}  // namespace

CloudflareAPI::CloudflareAPI(std::shared_ptr<HTTPTransport> transport, RequestHook onRequest, Url baseURL)
    : transport(std::move(transport)), onRequest(std::move(onRequest)), baseURL(std::move(baseURL)) {
    if (!this->transport) throw std::invalid_argument("CloudflareAPI needs a transport");
}

const Url& CloudflareAPI::defaultBaseURL() {
    static const Url url = [] {
        auto parsed = Url::parse(std::string("https://") + buildinfo::cloudflareAPIHost + "/client/v4");
        if (!parsed) throw std::logic_error("the configured Cloudflare API host does not form a URL");
        return *parsed;
    }();
    return url;
}

Url CloudflareAPI::configuredBaseURL() {
    return endpointOverride("TOLVIK_CLOUDFLARE_API_BASE").value_or(defaultBaseURL());
}

Url CloudflareAPI::url(const PathSegments& path, const Query& query) const {
    Url result = baseURL;
    for (const auto& segment : path) {
        checkPathSegment(segment);
        result = result.appendingPathSegment(segment);
    }
    if (query.empty()) return result;

    std::string text = result.string() + "?";
    for (std::size_t i = 0; i < query.size(); ++i) {
        if (i > 0) text += '&';
        text += encodeQueryComponent(query[i].first) + "=" + encodeQueryComponent(query[i].second);
    }
    auto withQuery = Url::parse(text);
    if (!withQuery) throw CloudflareError::transport("Could not build a request URL from " + result.string());
    return *withQuery;
}

HTTPRequest CloudflareAPI::getRequest(const PathSegments& path, const Query& query,
                                      const std::string& accessToken) const {
    return HTTPRequest("GET", url(path, query),
                       {{"Authorization", "Bearer " + accessToken}, {"Accept", "application/json"}});
}

Task<HTTPResponse> CloudflareAPI::send(HTTPRequest request) const {
    return sendRequest(transport, onRequest, std::move(request));
}

Task<HTTPResponse> CloudflareAPI::sendRequest(std::shared_ptr<HTTPTransport> transport, RequestHook onRequest,
                                              HTTPRequest request) {
    if (onRequest) onRequest(request);

    std::optional<HTTPResponse> answer;
    std::exception_ptr failure;
    try {
        answer = co_await transport->send(std::move(request));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        try {
            std::rethrow_exception(failure);
        } catch (const CloudflareError&) {
            throw;
        } catch (const CancelledError&) {
            // Cancellation belongs to the task runtime, not to Cloudflare.
            throw;
        } catch (const std::exception& error) {
            throw CloudflareError::transport(error.what());
        } catch (...) {
            throw CloudflareError::transport(tr("The request failed for an unknown reason."));
        }
    }

    if (answer->status == 429) {
        std::optional<double> retryAfter;
        if (auto header = answer->headerValue("retry-after")) retryAfter = retryAfterSeconds(*header);
        throw CloudflareError::rateLimited(retryAfter);
    }
    if (answer->status == 401) throw CloudflareError::unauthorized();
    co_return std::move(*answer);
}

CloudflareError CloudflareAPI::undecodableAnswer(int status, std::string failure) {
    if (!isSuccessStatus(status)) return CloudflareError::api(status, {});
    return CloudflareError::decoding(std::move(failure));
}

CloudflareError CloudflareAPI::rejectedAnswer(
    int status, const std::optional<std::vector<CloudflareEnvelopeMessage>>& errors) {
    std::vector<std::string> messages;
    std::vector<int> codes;
    if (errors) {
        for (const auto& entry : *errors) {
            messages.push_back(entry.message);
            if (entry.code) codes.push_back(*entry.code);
        }
    }
    return CloudflareError::api(status, std::move(messages), std::move(codes));
}

std::optional<double> CloudflareAPI::retryAfterSeconds(std::string_view text) {
    // Checked by hand first: from_chars alone would take "inf", "nan" and
    // "infinity", which are no number of seconds.
    // Along the way it finds the decimal magnitude (the power of ten of the
    // first significant digit), which tells an underflow from an overflow.
    std::size_t i = 0;
    std::size_t mantissaDigits = 0;
    bool significant = false;
    long long magnitude = 0;
    while (i < text.size() && isDigit(text[i])) {
        significant = significant || text[i] != '0';
        if (significant) ++magnitude;
        ++i;
        ++mantissaDigits;
    }
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && isDigit(text[i])) {
            if (!significant && text[i] != '0') significant = true;
            if (!significant) --magnitude;
            ++i;
            ++mantissaDigits;
        }
    }
    if (mantissaDigits == 0) return std::nullopt;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        bool negative = false;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
        std::size_t exponentDigits = 0;
        long long exponent = 0;
        constexpr long long exponentCeiling = 1'000'000'000;  // far beyond any double
        while (i < text.size() && isDigit(text[i])) {
            exponent = std::min(exponent * 10 + (text[i] - '0'), exponentCeiling);
            ++i;
            ++exponentDigits;
        }
        if (exponentDigits == 0) return std::nullopt;
        magnitude += negative ? -exponent : exponent;
    }
    if (i != text.size()) return std::nullopt;

    double value = 0;
    auto [end, error] =
        std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
    if (end != text.data() + text.size()) return std::nullopt;
    if (error == std::errc::result_out_of_range) {
        // Too small for a double ("1e-400") is a pause of no length; too large
        // is no number of seconds.
        if (!significant || magnitude <= 0) return 0.0;
        return std::nullopt;
    }
    if (error != std::errc()) return std::nullopt;
    if (!std::isfinite(value) || value < 0) return std::nullopt;
    return value;
}

std::optional<Date> CloudflareAPI::parseDate(std::string_view text) {
    // The fraction is read apart from the rest, so any number of digits counts
    // (to a double's precision) whatever the date parser itself accepts.
    // Without allocating for the usual short texts: a poll reads thousands.
    double fraction = 0;
    std::string_view rest = text;
    char restBuffer[32];
    if (auto dot = text.find('.'); dot != std::string_view::npos) {
        std::size_t end = dot + 1;
        while (end < text.size() && isDigit(text[end])) ++end;
        const std::string_view digits = text.substr(dot + 1, end - dot - 1);
        char numberBuffer[64];
        std::string longNumber;
        std::string_view number;
        if (digits.size() + 2 <= sizeof numberBuffer) {
            numberBuffer[0] = '0';
            numberBuffer[1] = '.';
            digits.copy(numberBuffer + 2, digits.size());
            number = std::string_view(numberBuffer, digits.size() + 2);
        } else {
            longNumber = "0." + std::string(digits);
            number = longNumber;
        }
        fraction = retryAfterSeconds(number).value_or(0);

        const std::string_view head = text.substr(0, dot);
        const std::string_view tail = text.substr(end);
        // Longer than any internet date-time: refused below all the same.
        if (head.size() + tail.size() > sizeof restBuffer) return std::nullopt;
        head.copy(restBuffer, head.size());
        tail.copy(restBuffer + head.size(), tail.size());
        rest = std::string_view(restBuffer, head.size() + tail.size());
    }
    if (!hasInternetDateTimeShape(rest)) return std::nullopt;
    auto date = Date::parseISO8601(rest);
    if (!date) return std::nullopt;
    return *date + fraction;
}

Date CloudflareAPI::decodeDate(const Json& value) {
    std::string text = decodeValue<std::string>(value);
    auto date = parseDate(text);
    if (!date) throw DecodingError("", "Unrecognized date: " + text);
    return *date;
}

}  // namespace tolvik
