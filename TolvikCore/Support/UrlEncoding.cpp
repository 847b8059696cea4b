/*
 * Converts raw text to URL or form text and back, byte by byte and without shared state. Both
 * encoders use isUnreserved and appendEscaped and differ just in how they write a space;
 * percentEncodePathSegment adds the dot-segment cases on top.
 */
#include "TolvikCore/Support/UrlEncoding.h"

namespace tolvik {

namespace {

constexpr char hexDigits[] = "0123456789ABCDEF";

bool isUnreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

// The high half of the byte picks the first digit and the low half the second: "/" is 0x2F and
// becomes "%2F". The byte must be unsigned, or one above 0x7F could give a negative index.
void appendEscaped(std::string& out, unsigned char c) {
    out += '%';
    out += hexDigits[c >> 4];
    out += hexDigits[c & 0x0F];
}

std::string encodeUnreservedOnly(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        if (isUnreserved(c))
            out += ch;
        else
            appendEscaped(out, c);
    }
    return out;
}

std::string formEncodeComponent(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        if (isUnreserved(c))
            out += ch;
        else if (c == ' ')
            out += '+';
        else
            appendEscaped(out, c);
    }
    return out;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

std::string percentEncodePathSegment(std::string_view segment) {
    // "." and ".." are unreserved characters, but as a whole segment they would
    // be removed or climb one level when the path is normalised.
    if (segment == ".") return "%2E";
    if (segment == "..") return "%2E%2E";
    return encodeUnreservedOnly(segment);
}

std::string percentEncodeQueryValue(std::string_view value) {
    return encodeUnreservedOnly(value);
}

std::string formEncode(const std::vector<std::pair<std::string, std::string>>& fields) {
    std::string out;
    for (const auto& [name, value] : fields) {
        // The "=" below is written even for an empty name and value, so out is non-empty after the
        // first field and no separator is lost.
        if (!out.empty()) out += '&';
        out += formEncodeComponent(name);
        out += '=';
        out += formEncodeComponent(value);
    }
    return out;
}

std::string percentDecode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // i + 2 is the index of the second digit, so "%41" at the very end still decodes, while
        // "%4" is copied as it stands.
        if (text[i] == '%' && i + 2 < text.size()) {
            int high = hexValue(text[i + 1]);
            int low = hexValue(text[i + 2]);
            if (high >= 0 && low >= 0) {
                out += static_cast<char>(high * 16 + low);
                // Steps over both digits, so decoded bytes are not scanned again: "%2541" gives
                // "%41", not "A".
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

}  // namespace tolvik
