#include "TolvikCore/Workers/BuildLogLine.h"

#include <array>

#include "TolvikCore/Support/Hashing.h"

namespace tolvik {

namespace {

constexpr char escape = '\x1b';

// Length of the control sequence starting at `position` (ESC "[" [0-9;?]*
// [ -/]* [@-~]), or 0 when none starts there. The three classes do not overlap,
// so a greedy scan finds the only possible match.
std::size_t controlSequenceLength(std::string_view text, std::size_t position) {
    std::size_t i = position;
    if (i + 1 >= text.size() || text[i] != escape || text[i + 1] != '[') return 0;
    i += 2;
    while (i < text.size() && ((text[i] >= '0' && text[i] <= '9') || text[i] == ';' || text[i] == '?')) ++i;
    while (i < text.size() && text[i] >= ' ' && text[i] <= '/') ++i;
    if (i < text.size() && text[i] >= '@' && text[i] <= '~') return i + 1 - position;
    return 0;
}

struct CodePoint {
    char32_t value = 0;
    std::size_t length = 0;  // bytes; 0 at the end of the text
};

// Malformed UTF-8 reads as one byte standing for itself, which is neither white
// space nor a symbol, so it simply ends the prefix being cut.
CodePoint codePointAt(std::string_view text, std::size_t position) {
    if (position >= text.size()) return {};
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[position + i]); };
    unsigned char lead = byte(0);
    std::size_t length = lead < 0x80           ? 1
                         : (lead >> 5) == 0x6  ? 2
                         : (lead >> 4) == 0xE  ? 3
                         : (lead >> 3) == 0x1E ? 4
                                               : 0;
    if (length == 0 || position + length > text.size()) return {lead, 1};
    char32_t value = length == 1 ? lead : lead & (0xFF >> (length + 1));
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return {lead, 1};
        value = (value << 6) | (byte(i) & 0x3F);
    }
    return {value, length};
}

// The Unicode White_Space property.
bool isWhiteSpace(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// The marks builders put before their messages: ✘ ✖ × ▲ ⚠.
bool isStatusSymbol(char32_t c) {
    return c == 0x2718 || c == 0x2716 || c == 0x00D7 || c == 0x25B2 || c == 0x26A0;
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

std::string_view droppingLeadingWhiteSpace(std::string_view text) {
    while (true) {
        CodePoint next = codePointAt(text, 0);
        if (next.length == 0 || !isWhiteSpace(next.value)) return text;
        text.remove_prefix(next.length);
    }
}

// Length of a leading clock time "H:MM:SS" or "HH:MM:SS", with an optional
// fraction, and the white space after it; 0 when the text does not begin so.
std::size_t clockTimeLength(std::string_view text) {
    std::size_t i = 0;
    while (i < 2 && i < text.size() && isDigit(text[i])) ++i;
    if (i == 0) return 0;
    for (int group = 0; group < 2; ++group) {
        if (i + 3 > text.size() || text[i] != ':' || !isDigit(text[i + 1]) || !isDigit(text[i + 2])) return 0;
        i += 3;
    }
    if (i + 1 < text.size() && text[i] == '.' && isDigit(text[i + 1])) {
        i += 1;
        while (i < text.size() && isDigit(text[i])) ++i;
    }
    std::size_t afterTime = i;
    while (true) {
        CodePoint next = codePointAt(text, i);
        if (next.length == 0 || !isWhiteSpace(next.value)) break;
        i += next.length;
    }
    return i > afterTime ? i : 0;
}

std::string_view droppingWhiteSpaceAndSymbols(std::string_view text) {
    while (true) {
        CodePoint next = codePointAt(text, 0);
        if (next.length == 0) return text;
        if (isWhiteSpace(next.value)) {
            text.remove_prefix(next.length);
            continue;
        }
        // Comparing code points is enough: a mark that would join a symbol into
        // another character ("⚠" + U+FE0F) is neither white space nor a symbol,
        // so the cutting stops at it just as it would at the joined character.
        if (!isStatusSymbol(next.value)) return text;
        text.remove_prefix(next.length);
    }
}

// The words looked for are plain ASCII, and the only non-ASCII character whose
// lower case is ASCII is the Kelvin sign ("k", in none of them), so ASCII
// lower-casing finds exactly what full Unicode lower-casing would.
std::string asciiLowercased(std::string_view text) {
    std::string lowered(text);
    for (char& c : lowered) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return lowered;
}

bool isASCIILetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// "[A-Z][A-Za-z]*Error: " at the start: "Error" is itself letters, so it can
// only sit at the end of the leading run of letters.
bool beginsWithErrorName(std::string_view body) {
    if (body.empty() || body[0] < 'A' || body[0] > 'Z') return false;
    std::size_t letters = 1;
    while (letters < body.size() && isASCIILetter(body[letters])) ++letters;
    static constexpr std::string_view suffix = "Error: ";
    return letters >= 6 && body.substr(letters - 5).starts_with(suffix);
}

template <std::size_t N>
bool beginsWithAny(std::string_view text, const std::array<std::string_view, N>& prefixes) {
    for (auto prefix : prefixes) {
        if (text.starts_with(prefix)) return true;
    }
    return false;
}

constexpr std::array<std::string_view, 8> errorPrefixes{"[error]",  "error:",    "error during", "npm error",
                                                        "npm err!", "err_pnpm_", "elifecycle",   "failed:"};
constexpr std::array<std::string_view, 5> warningPrefixes{"[warn]", "[warning]", "warning:", "warn ",
                                                          "npm warn"};

}  // namespace

std::string BuildLogLine::cleanedText(std::string_view message) {
    std::string withoutSequences;
    withoutSequences.reserve(message.size());
    for (std::size_t i = 0; i < message.size();) {
        if (std::size_t length = controlSequenceLength(message, i)) {
            i += length;
        } else {
            withoutSequences += message[i++];
        }
    }
    // Carriage returns go after the sequences: a sequence interrupted by one is
    // not a sequence and stays.
    std::string cleaned;
    cleaned.reserve(withoutSequences.size());
    for (char c : withoutSequences) {
        if (c != '\r') cleaned += c;
    }
    return cleaned;
}

std::optional<BuildLogLine::Level> BuildLogLine::level() const {
    std::string_view body = droppingLeadingWhiteSpace(text);
    body.remove_prefix(clockTimeLength(body));
    body = droppingWhiteSpaceAndSymbols(body);
    std::string lower = asciiLowercased(body);

    if (beginsWithAny(lower, errorPrefixes)) return Level::error;
    if (beginsWithErrorName(body)) return Level::error;
    // TypeScript diagnostics: "file:3:5 - error TS2304" and "file(3,5): error TS2304".
    if (lower.find(" - error ts") != std::string::npos) return Level::error;
    if (lower.find("): error ts") != std::string::npos) return Level::error;
    if (beginsWithAny(lower, warningPrefixes)) return Level::warning;
    if (lower.find(" - warning ts") != std::string::npos) return Level::warning;
    return std::nullopt;
}

}  // namespace tolvik

std::size_t std::hash<tolvik::BuildLogLine>::operator()(const tolvik::BuildLogLine& line) const noexcept {
    std::size_t seed = 0;
    tolvik::hashCombineValue(seed, line.date);
    tolvik::hashCombineValue(seed, line.text);
    return seed;
}
