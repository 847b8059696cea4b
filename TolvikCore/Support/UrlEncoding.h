#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolvik {

// Every encoder keeps the RFC 3986 unreserved characters (ALPHA DIGIT - . _ ~)
// and writes every other byte as %XX with uppercase hex digits, so a value can
// never change the structure of the URL or body it is put into.

// One path segment: "/" "?" "#" "%" are encoded too, so the value stays one
// segment. A segment that is exactly "." or ".." is written "%2E" / "%2E%2E" so
// it cannot be read as a dot-segment that climbs the path.
std::string percentEncodePathSegment(std::string_view segment);

// A query name or value: "&" "=" "+" "#" "?" are encoded; a space is "%20".
std::string percentEncodeQueryValue(std::string_view value);

// application/x-www-form-urlencoded body "k=v&k=v" in the given order; a space
// is "+", every other non-unreserved byte %XX.
std::string formEncode(const std::vector<std::pair<std::string, std::string>>& fields);

// Decodes %XX escapes (either hex case); a "%" that does not start a valid escape
// is kept as it stands. "+" is not a space here.
std::string percentDecode(std::string_view text);

}  // namespace tolvik
