#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tolvik {

// ASCII only: header names, schemes, identifiers. No locale is consulted.
bool equalsIgnoringCase(std::string_view a, std::string_view b);
std::string toLower(std::string_view text);
// Strips ASCII whitespace (space, \t, \n, \v, \f, \r) at both ends.
std::string trim(std::string_view text);
// Every piece, empty ones included: split("a,,b", ',') is {"a", "", "b"}; split("", ',') is {""}.
std::vector<std::string> split(std::string_view text, char separator);
std::string join(const std::vector<std::string>& parts, std::string_view separator);
// `text` with its "%s" placeholders replaced by `arguments` in order. Names from
// outside go into these texts: an inserted argument is never scanned again, so
// one that holds "%s" itself stays as it is. Placeholders beyond the arguments
// stay, arguments beyond the placeholders are dropped.
std::string fillPlaceholders(std::string text, const std::vector<std::string>& arguments);

// The length of the well-formed UTF-8 sequence at the start of `text` (1 for
// ASCII; no overlong forms, no surrogates, nothing above U+10FFFF), or minus
// the length of the maximal subpart of one that is cut short or malformed
// (-1 for a byte that starts none). `text` must not be empty.
int utf8SequenceAt(std::string_view text);

}  // namespace tolvik
