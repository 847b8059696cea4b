/*
 * Lets an environment variable replace a base URL, with plain http accepted for a loopback host
 * alone. The variable is read anew on each call and gives nothing when it is unset, empty or
 * refused; a refusal is logged with the variable's name but not its value. The dashboard address
 * then falls back to a built-in one.
 */
#include "TolvikCore/Support/EndpointOverride.h"

#include <cstdlib>
#include <string>

#include "TolvikCore/Support/Log.h"
#include "TolvikCore/Support/Text.h"

namespace tolvik {

namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Whether the authority part of an absolute URL carries "user:password@".
bool hasUserInfo(const std::string& text) {
    const auto start = text.find("://");
    if (start == std::string::npos) return false;
    // The authority ends at the first of these characters, so an "@" further on, in a path or
    // query, does not count.
    const auto end = text.find_first_of("/?#", start + 3);
    const auto authority =
        std::string_view(text).substr(start + 3, end == std::string::npos ? end : end - start - 3);
    return authority.find('@') != std::string_view::npos;
}

}  // namespace

// "localhost", an IPv4 address in 127.0.0.0/8 or "::1": names that never
// leave this machine.
bool isLoopbackHost(std::string_view host) {
    const std::string lowered = toLower(host);
    if (lowered == "localhost" || lowered == "::1") return true;
    // Four decimal parts of 0...255, the first 127.
    int parts = 0;
    std::size_t start = 0;
    // The <= gives a trailing dot one more, empty part, which is refused: after "127.0.0.1." start
    // equals the size.
    while (start <= host.size()) {
        auto dot = host.find('.', start);
        if (dot == std::string_view::npos) dot = host.size();
        std::string_view part = host.substr(start, dot - start);
        if (part.empty() || part.size() > 3) return false;
        int value = 0;
        for (char c : part) {
            if (!isDigit(c)) return false;
            value = value * 10 + (c - '0');
        }
        if (value > 255 || (parts == 0 && value != 127)) return false;
        ++parts;
        start = dot + 1;
    }
    // Short forms such as "127.1" end here with too few parts.
    return parts == 4;
}

std::optional<Url> endpointOverride(std::string_view variable) {
    const std::string name(variable);
    const char* value = std::getenv(name.c_str());
    if (!value || !*value) return std::nullopt;
    auto url = Url::parse(value);
    // The parse result is tested first, because the later conditions read through it.
    const bool usable =
        url && !url->host().empty() && !url->query() && !url->fragment() && !hasUserInfo(url->string()) &&
        (url->scheme() == "https" || (url->scheme() == "http" && isLoopbackHost(url->host())));
    if (!usable) {
        logError(LogCategory::engine, "Ignoring " + name +
                                          ": not an https URL, nor an http URL of this machine, without "
                                          "user, query or fragment");
        return std::nullopt;
    }
    return url;
}

Url dashboardBaseURL() {
    static const Url standard = *Url::parse("https://dash.cloudflare.com");
    return endpointOverride("TOLVIK_DASHBOARD_BASE").value_or(standard);
}

}  // namespace tolvik
