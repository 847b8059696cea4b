#pragma once

#include <cstddef>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "TolvikCore/Support/UrlEncoding.h"

namespace tolvik {

struct QueryItem {
    std::string name;
    std::optional<std::string> value;  // nullopt for "name" without "="
    bool operator==(const QueryItem&) const = default;
};

// An absolute URL as text. Two URLs are equal when their texts are equal; the
// components are read from the text on request. Builders encode what they insert
// (see UrlEncoding.h), so outside values cannot add segments or query items.
class Url {
public:
    // An empty text, not a valid URL: a placeholder for containers and decoding.
    Url() = default;

    // "scheme:" followed by the rest; with "//" an authority "[user@]host[:port]",
    // then path, "?query", "#fragment". Custom schemes ("tolvik://usage?account=x")
    // are accepted. Rejects a missing or malformed scheme, a malformed or
    // out-of-range port, a "%" that starts no valid escape, and characters that
    // must be encoded in a URL (controls, space, non-ASCII, " < > \ ^ ` { | }).
    static std::optional<Url> parse(std::string_view text);

    const std::string& string() const { return text_; }

    std::string scheme() const;  // lowercased
    std::string host() const;    // as written, without brackets for IPv6; "" when absent
    std::optional<int> port() const;
    std::string path() const;  // percent-decoded
    std::string percentEncodedPath() const;
    std::optional<std::string> query() const;  // raw, without "?"
    std::optional<std::string> fragment() const;
    // Names and values percent-decoded; "+" stays "+" (URL queries are not forms).
    std::vector<QueryItem> queryItems() const;
    std::optional<std::string> queryValue(std::string_view name) const;  // first match

    // Appends one segment: encoded so it stays one segment ("a/b" -> "a%2Fb"),
    // joined to the path with one "/". Query and fragment are kept after the path.
    Url appendingPathSegment(std::string_view rawSegment) const;
    // Appends a fixed, already safe path ("accounts", "builds/builds/latest"),
    // joined with one "/". Never pass outside values here.
    Url appendingPath(std::string_view alreadySafePath) const;
    // Replaces the query (an empty list removes it); names and values are encoded
    // as query values. The fragment is kept.
    Url withQueryItems(const std::vector<QueryItem>& items) const;

    bool operator==(const Url& other) const { return text_ == other.text_; }
    bool operator<(const Url& other) const { return text_ < other.text_; }

private:
    explicit Url(std::string text) : text_(std::move(text)) {}
    std::string text_;
};

// The text, for diagnostics and test failures.
std::ostream& operator<<(std::ostream& stream, const Url& url);

// Stored form: the URL text as a JSON string; reading invalid text throws DecodingError.
void to_json(nlohmann::json& json, const Url& url);
void from_json(const nlohmann::json& json, Url& url);
void to_json(nlohmann::ordered_json& json, const Url& url);
void from_json(const nlohmann::ordered_json& json, Url& url);

}  // namespace tolvik

template <>
struct std::hash<tolvik::Url> {
    std::size_t operator()(const tolvik::Url& url) const noexcept {
        return std::hash<std::string>{}(url.string());
    }
};
