#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tolvik {

// ASCII only: header names, schemes, identifiers. No locale is consulted.
// Inline: header look-ups call it for every name they pass.
inline bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto x = static_cast<unsigned char>(a[i]);
        const auto y = static_cast<unsigned char>(b[i]);
        if (x == y) continue;
        // Differing bytes match only as the two cases of one ASCII letter.
        const auto lower = x | 0x20;
        if (lower != (y | 0x20) || lower < 'a' || lower > 'z') return false;
    }
    return true;
}
std::string toLower(std::string_view text);
// Strips ASCII whitespace (space, \t, \n, \v, \f, \r) at both ends.
std::string trim(std::string_view text);
// The same, as a view into `text`.
std::string_view trimmedView(std::string_view text);
// Every piece, empty ones included: split("a,,b", ',') is {"a", "", "b"}; split("", ',') is {""}.
std::vector<std::string> split(std::string_view text, char separator);
std::string join(const std::vector<std::string>& parts, std::string_view separator);
// `text` with its "%s" placeholders replaced by `arguments` in order. Names from
// outside go into these texts: an inserted argument is never scanned again, so
// one that holds "%s" itself stays as it is. Placeholders beyond the arguments
// stay, arguments beyond the placeholders are dropped. Where an argument meets
// the template's Chinese (or Japanese) text, the space between them follows
// the argument: a name that begins or ends with a Latin letter ("API",
// "Wrangler") is set off by a space, one in Chinese ("仪表板") by none,
// whether or not the template put a space there; digits and punctuation
// change nothing. (Direction marks around a name are looked through.)
std::string fillPlaceholders(std::string text, const std::vector<std::string>& arguments);

// The length of the well-formed UTF-8 sequence at the start of `text` (1 for
// ASCII; no overlong forms, no surrogates, nothing above U+10FFFF), or minus
// the length of the maximal subpart of one that is cut short or malformed
// (-1 for a byte that starts none). `text` must not be empty.
// Inline: readers of text from outside call it for every character above ASCII.
inline int utf8SequenceAt(std::string_view text) {
    const auto lead = static_cast<unsigned char>(text[0]);
    if (lead < 0x80) return 1;
    int length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;   // no overlong forms
        if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;   // no overlong forms
        if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
    } else {
        return -1;
    }
    for (int i = 1; i < length; ++i) {
        if (static_cast<std::size_t>(i) >= text.size()) return -i;
        const auto byte = static_cast<unsigned char>(text[static_cast<std::size_t>(i)]);
        const bool allowed = i == 1 ? (byte >= low && byte <= high) : (byte & 0xC0) == 0x80;
        if (!allowed) return -i;
    }
    return length;
}

// What a reader or writer of text from outside does with bytes that are not
// UTF-8: refuse the whole text, or put U+FFFD in place of each maximal
// subpart of an ill-formed sequence (see utf8SequenceAt) and go on.
enum class InvalidUTF8 { refuse, replace };

}  // namespace tolvik
