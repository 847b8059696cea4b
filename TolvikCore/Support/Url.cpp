/*
 * Validates, takes apart and extends URLs held as a single string. Url::parse checks the text
 * once; afterwards each accessor splits text_ afresh with splitUrl, and splitAuthority for host
 * and port, relying on that check. The methods that return a changed URL splice new text in at the
 * offsets splitUrl recorded, without parsing again, so what they insert must already be encoded or
 * checked. JSON holds the plain string, and reading it goes through parse.
 */
#include "TolvikCore/Support/Url.h"

#include <algorithm>
#include <ostream>
#include <stdexcept>

#include "TolvikCore/Support/Json.h"
#include "TolvikCore/Support/Text.h"

namespace tolvik {

namespace {

bool isAlpha(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}
bool isHex(char c) {
    return isDigit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// Characters RFC 3986 never allows unencoded: controls, space, non-ASCII and
// " < > \ ^ ` { | }.
bool isForbidden(char ch) {
    auto c = static_cast<unsigned char>(ch);
    // Compared as unsigned, so each byte of a non-ASCII character is refused; such text has to
    // arrive percent-encoded.
    if (c <= 0x20 || c >= 0x7F) return true;
    switch (ch) {
        case '"':
        case '<':
        case '>':
        case '\\':
        case '^':
        case '`':
        case '{':
        case '|':
        case '}':
            return true;
        default:
            return false;
    }
}

// Views into a URL text; every URL accessor reads the text through this.
struct Parts {
    std::string_view scheme;
    bool hasAuthority = false;
    std::string_view authority;
    std::string_view path;
    bool hasQuery = false;
    std::string_view query;
    bool hasFragment = false;
    std::string_view fragment;
    std::size_t pathBegin = 0;
    std::size_t pathEnd = 0;   // where "?query#fragment" starts
    std::size_t queryEnd = 0;  // where "#fragment" starts
};

// The first of `a`, `b` (and `c`) at or after `pos`: a plain scan, where
// find_first_of searches its set once per character.
std::size_t findAny(std::string_view text, std::size_t pos, char a, char b, char c = '\0') {
    for (; pos < text.size(); ++pos) {
        const char ch = text[pos];
        // '\0' stands for "no third character", so this cannot search for a NUL through `c`.
        if (ch == a || ch == b || (c != '\0' && ch == c)) return pos;
    }
    return std::string_view::npos;
}

// Splits without validating; parse() validates once, the accessors trust the text.
Parts splitUrl(std::string_view text) {
    Parts parts;
    std::size_t colon = text.find(':');
    if (colon == std::string_view::npos) return parts;
    parts.scheme = text.substr(0, colon);
    std::size_t pos = colon + 1;
    if (text.substr(pos, 2) == "//") {
        parts.hasAuthority = true;
        pos += 2;
        std::size_t end = findAny(text, pos, '/', '?', '#');
        if (end == std::string_view::npos) end = text.size();
        parts.authority = text.substr(pos, end - pos);
        pos = end;
    }
    parts.pathBegin = pos;
    // The path is the long part: two library searches (vectorised) beat one
    // scan that tests each character twice.
    std::size_t pathEnd = std::min(text.find('?', pos), text.find('#', pos));
    // npos is the largest size_t, so min() gives npos only if neither delimiter was found.
    if (pathEnd == std::string_view::npos) pathEnd = text.size();
    parts.path = text.substr(pos, pathEnd - pos);
    parts.pathEnd = pathEnd;
    pos = pathEnd;
    // Without a query both offsets name the same place, which lets withQueryItems insert one
    // there.
    parts.queryEnd = pos;
    if (pos < text.size() && text[pos] == '?') {
        parts.hasQuery = true;
        // Only "#" ends the query; a further "?" belongs to it.
        std::size_t end = text.find('#', pos + 1);
        if (end == std::string_view::npos) end = text.size();
        parts.query = text.substr(pos + 1, end - pos - 1);
        pos = end;
        parts.queryEnd = end;
    }
    if (pos < text.size() && text[pos] == '#') {
        parts.hasFragment = true;
        parts.fragment = text.substr(pos + 1);
    }
    return parts;
}

struct HostPort {
    std::string_view host;
    std::string_view port;  // digits, possibly empty
    // Cleared on a malformed authority. Only parse() looks at it.
    bool valid = true;
};

HostPort splitAuthority(std::string_view authority) {
    HostPort result;
    // Anything up to the last "@" is user information and is dropped, so a colon in it is not
    // taken for the port's.
    std::size_t at = authority.rfind('@');
    std::string_view hostPort = at == std::string_view::npos ? authority : authority.substr(at + 1);
    std::string_view rest;
    if (!hostPort.empty() && hostPort.front() == '[') {
        std::size_t close = hostPort.find(']');
        if (close == std::string_view::npos) {
            result.valid = false;
            return result;
        }
        // Brackets are left out of the host, and the colons inside them do not start a port:
        // "[::1]:8080" gives "::1" and "8080".
        result.host = hostPort.substr(1, close - 1);
        rest = hostPort.substr(close + 1);
        if (!rest.empty() && rest.front() != ':') result.valid = false;
    } else {
        // The first colon starts the port, so "a:b:1" leaves "b:1" as its port and fails the digit
        // check below.
        std::size_t colon = hostPort.find(':');
        result.host = hostPort.substr(0, colon);
        if (colon != std::string_view::npos) rest = hostPort.substr(colon);
        if (result.host.find_first_of("[]") != std::string_view::npos) result.valid = false;
    }
    if (!rest.empty()) {
        // `rest` still starts with its colon here. "h:" passes with an empty port.
        result.port = rest.substr(1);
        for (char c : result.port) {
            if (!isDigit(c)) result.valid = false;
        }
        // Five digits at most keep std::stoi in parse() and port() within int; the limit of 65535
        // is parse()'s to check.
        if (result.port.size() > 5) result.valid = false;
    }
    return result;
}

std::string encodeQuery(const std::vector<QueryItem>& items) {
    std::string query;
    for (const auto& item : items) {
        if (!query.empty()) query += '&';
        query += percentEncodeQueryValue(item.name);
        // No value and an empty value differ: items "a" without a value and "b" with "" give
        // "a&b=".
        if (item.value) {
            query += '=';
            query += percentEncodeQueryValue(*item.value);
        }
    }
    return query;
}

template <class J>
void readUrl(const J& json, Url& url) {
    // Checked first so that a wrong type is reported as a DecodingError rather than the library's
    // own exception.
    if (!json.is_string())
        throw DecodingError("", std::string("expected a URL string, found ") + json.type_name());
    auto parsed = Url::parse(json.template get_ref<const std::string&>());
    if (!parsed) throw DecodingError("", "invalid URL");
    // Reached only after a successful parse; on failure `url` keeps its old value.
    url = std::move(*parsed);
}

}  // namespace

std::optional<Url> Url::parse(std::string_view text) {
    std::size_t colon = text.find(':');
    // Empty text has no colon, so text[0] is not read for it. Relative references end here or in
    // the loop below, where "a/b:c" fails at its slash.
    if (colon == std::string_view::npos || colon == 0 || !isAlpha(text[0])) return std::nullopt;
    for (std::size_t i = 1; i < colon; ++i) {
        char c = text[i];
        if (!isAlpha(c) && !isDigit(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (isForbidden(text[i])) return std::nullopt;
        // The length test comes first to keep both look-aheads in range; "%4" at the end is
        // refused.
        if (text[i] == '%' && (i + 2 >= text.size() || !isHex(text[i + 1]) || !isHex(text[i + 2])))
            return std::nullopt;
    }
    Parts parts = splitUrl(text);
    if (parts.hasAuthority) {
        auto hostPort = splitAuthority(parts.authority);
        if (!hostPort.valid) return std::nullopt;
        // std::stoi throws on an empty string, hence the first test. The checks in splitAuthority
        // leave at most 99999 to convert.
        if (!hostPort.port.empty() && std::stoi(std::string(hostPort.port)) > 65535) return std::nullopt;
    }
    // isForbidden lets "#" through as a delimiter, so a second one has to be caught here.
    if (parts.hasFragment && parts.fragment.find('#') != std::string_view::npos) return std::nullopt;
    return Url(std::string(text));
}

std::string Url::scheme() const {
    return toLower(splitUrl(text_).scheme);
}

// Returned as written: unlike scheme(), it is not lowercased, so compare it with
// equalsIgnoringCase.
std::string Url::host() const {
    Parts parts = splitUrl(text_);
    if (!parts.hasAuthority) return "";
    return std::string(splitAuthority(parts.authority).host);
}

std::optional<int> Url::port() const {
    Parts parts = splitUrl(text_);
    if (!parts.hasAuthority) return std::nullopt;
    auto hostPort = splitAuthority(parts.authority);
    if (hostPort.port.empty()) return std::nullopt;
    return std::stoi(std::string(hostPort.port));
}

std::string Url::path() const {
    // Decoded after the split, so an encoded "?" or "#" is not mistaken for the end of the path.
    return percentDecode(splitUrl(text_).path);
}

std::string Url::percentEncodedPath() const {
    return std::string(splitUrl(text_).path);
}

std::optional<std::string> Url::query() const {
    Parts parts = splitUrl(text_);
    if (!parts.hasQuery) return std::nullopt;
    // Still percent-encoded; queryItems() gives the decoded form.
    return std::string(parts.query);
}

std::optional<std::string> Url::fragment() const {
    Parts parts = splitUrl(text_);
    if (!parts.hasFragment) return std::nullopt;
    return std::string(parts.fragment);
}

std::vector<QueryItem> Url::queryItems() const {
    std::vector<QueryItem> items;
    Parts parts = splitUrl(text_);
    if (!parts.hasQuery) return items;
    // Split before decoding, so an encoded "&" or "=" inside a value does not cut it. "a=1&&b"
    // gives "a" with "1" and "b" without a value.
    for (const auto& piece : split(parts.query, '&')) {
        if (piece.empty()) continue;
        // Only the first "=" separates: "a=b=c" is "a" with the value "b=c".
        std::size_t equals = piece.find('=');
        if (equals == std::string::npos) {
            items.push_back({percentDecode(piece), std::nullopt});
        } else {
            items.push_back({percentDecode(std::string_view(piece).substr(0, equals)),
                             percentDecode(std::string_view(piece).substr(equals + 1))});
        }
    }
    return items;
}

std::optional<std::string> Url::queryValue(std::string_view name) const {
    for (auto& item : queryItems()) {
        // The first of several equal names wins. An item without "=" gives nullopt, just like a
        // missing name, while "name=" gives an empty string.
        if (item.name == name) return std::move(item.value);
    }
    return std::nullopt;
}

Url Url::appendingPathSegment(std::string_view rawSegment) const {
    const Parts parts = splitUrl(text_);
    const std::string segment = percentEncodePathSegment(rawSegment);
    // Built in one string: links are made by the thousand (a Worker list's).
    std::string text;
    text.reserve(text_.size() + segment.size() + 1);
    text.append(text_, 0, parts.pathEnd);
    if (parts.path.empty() || parts.path.back() != '/') text += '/';
    text += segment;
    text.append(text_, parts.pathEnd);
    return Url(std::move(text));
}

Url Url::appendingPath(std::string_view alreadySafePath) const {
    // Programming errors, not outside input: a literal path never carries these.
    for (char c : alreadySafePath) {
        // "%" is refused as well, so a path that is already encoded throws; text that needs
        // encoding goes through appendingPathSegment.
        if (isForbidden(c) || c == '?' || c == '#' || c == '%')
            throw std::invalid_argument("Url::appendingPath: not a plain path: " +
                                        std::string(alreadySafePath));
    }
    // Must come before front() below, which needs at least one character.
    if (alreadySafePath.empty()) return *this;
    const Parts parts = splitUrl(text_);
    std::string text;
    text.reserve(text_.size() + alreadySafePath.size() + 1);
    // One slash between the two paths, whichever side has it.
    text.append(text_, 0, parts.pathEnd);
    const bool baseSlash = !parts.path.empty() && parts.path.back() == '/';
    const bool additionSlash = alreadySafePath.front() == '/';
    if (baseSlash && additionSlash)
        alreadySafePath.remove_prefix(1);
    else if (!baseSlash && !additionSlash)
        text += '/';
    text += alreadySafePath;
    text.append(text_, parts.pathEnd);
    return Url(std::move(text));
}

Url Url::withQueryItems(const std::vector<QueryItem>& items) const {
    Parts parts = splitUrl(text_);
    std::string text = text_.substr(0, parts.pathEnd);
    if (!items.empty()) text += '?' + encodeQuery(items);
    text += text_.substr(parts.queryEnd);
    return Url(std::move(text));
}

std::ostream& operator<<(std::ostream& stream, const Url& url) {
    return stream << url.string();
}

void to_json(nlohmann::json& json, const Url& url) {
    json = url.string();
}
void from_json(const nlohmann::json& json, Url& url) {
    readUrl(json, url);
}
// ordered_json is a type of its own, so it needs its own pair of overloads; readUrl is a template
// to serve both.
void to_json(nlohmann::ordered_json& json, const Url& url) {
    json = url.string();
}
void from_json(const nlohmann::ordered_json& json, Url& url) {
    readUrl(json, url);
}

}  // namespace tolvik
