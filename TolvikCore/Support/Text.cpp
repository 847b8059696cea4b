#include "TolvikCore/Support/Text.h"

#include <utility>

namespace tolvik {

namespace {

char asciiLower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool isAsciiSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

std::string toLower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = asciiLower(c);
    return out;
}

std::string_view trimmedView(std::string_view text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && isAsciiSpace(text[begin])) ++begin;
    while (end > begin && isAsciiSpace(text[end - 1])) --end;
    return text.substr(begin, end - begin);
}

std::string trim(std::string_view text) {
    return std::string(trimmedView(text));
}

std::vector<std::string> split(std::string_view text, char separator) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        std::size_t found = text.find(separator, start);
        if (found == std::string_view::npos) {
            parts.emplace_back(text.substr(start));
            return parts;
        }
        parts.emplace_back(text.substr(start, found - start));
        start = found + 1;
    }
}

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) out += separator;
        out += parts[i];
    }
    return out;
}

namespace {

// The code point of the well-formed sequence at `at` of `text` and its length;
// U+FFFD and 1 for anything else.
std::pair<char32_t, std::size_t> codePointAt(std::string_view text, std::size_t at) {
    const int length = utf8SequenceAt(text.substr(at));
    if (length <= 0) return {U'\uFFFD', 1};
    const auto byte = [&](int i) {
        return static_cast<unsigned char>(text[at + static_cast<std::size_t>(i)]);
    };
    char32_t point = length == 1   ? byte(0)
                     : length == 2 ? byte(0) & 0x1F
                     : length == 3 ? byte(0) & 0x0F
                                   : byte(0) & 0x07;
    for (int i = 1; i < length; ++i) point = (point << 6) | (byte(i) & 0x3F);
    return {point, static_cast<std::size_t>(length)};
}

// The start of the sequence that ends just before `end` (a continuation byte
// never starts one).
std::size_t previousStart(std::string_view text, std::size_t end) {
    std::size_t at = end - 1;
    while (at > 0 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80 && end - at < 4) --at;
    return at;
}

// Marks that wrap a name to keep its direction, invisible in the text.
bool isDirectionMark(char32_t c) {
    return c == 0x200E || c == 0x200F || (c >= 0x2066 && c <= 0x2069);
}

// Ideographs and the kana: scripts written without spaces between words.
bool isCJK(char32_t c) {
    return (c >= 0x3040 && c <= 0x30FF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) ||
           (c >= 0xF900 && c <= 0xFAFF) || (c >= 0x20000 && c <= 0x3134F);
}

// A letter of the Latin script (the letters of names such as "API" or
// "Wrangler"). Digits are not: "5分钟" is written without a space.
bool isLatinLetter(char32_t c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
           (c >= 0xC0 && c <= 0x24F && c != 0xD7 && c != 0xF7);
}

enum class Script { cjk, latin, other };

Script scriptOf(char32_t c) {
    return isCJK(c) ? Script::cjk : isLatinLetter(c) ? Script::latin : Script::other;
}

// The script of the first (or last) visible character of `argument`.
Script edgeScript(std::string_view argument, bool last) {
    if (!last) {
        for (std::size_t at = 0; at < argument.size();) {
            const auto [point, length] = codePointAt(argument, at);
            if (!isDirectionMark(point)) return scriptOf(point);
            at += length;
        }
    } else {
        for (std::size_t end = argument.size(); end > 0;) {
            const std::size_t at = previousStart(argument, end);
            const char32_t point = codePointAt(argument, at).first;
            if (!isDirectionMark(point)) return scriptOf(point);
            end = at;
        }
    }
    return Script::other;
}

enum class Gap { keep, add, remove };

// What the space between a character of the template and the edge of an
// inserted argument becomes (`spaced`: the template has one there).
Gap gapBetween(Script neighbour, Script edge, bool spaced) {
    const bool mixed = (neighbour == Script::cjk && edge == Script::latin) ||
                       (neighbour == Script::latin && edge == Script::cjk);
    if (!spaced && mixed) return Gap::add;
    if (spaced && neighbour == Script::cjk && edge == Script::cjk) return Gap::remove;
    return Gap::keep;
}

}  // namespace

std::string fillPlaceholders(std::string text, const std::vector<std::string>& arguments) {
    std::size_t position = 0;
    // Where the text before the next placeholder stops being the template's
    // own (an inserted argument is never adjusted).
    std::size_t templateFrom = 0;
    for (const auto& argument : arguments) {
        position = text.find("%s", position);
        if (position == std::string::npos) break;
        std::size_t start = position;
        std::size_t end = position + 2;
        std::string inserted = argument;
        // Between Chinese and a Latin name goes a space, between Chinese and
        // Chinese none: decided here, where the word is known. Only the
        // template's own characters next to the placeholder count.
        if (!argument.empty() && start > templateFrom) {
            const bool spaced = text[start - 1] == ' ';
            const std::size_t before = spaced ? start - 1 : start;
            if (before > templateFrom) {
                const Script neighbour = scriptOf(codePointAt(text, previousStart(text, before)).first);
                const Gap gap = gapBetween(neighbour, edgeScript(argument, false), spaced);
                if (gap == Gap::add) inserted.insert(inserted.begin(), ' ');
                if (gap == Gap::remove) start = before;
            }
        }
        if (!argument.empty() && end < text.size()) {
            const bool spaced = text[end] == ' ';
            const std::size_t after = spaced ? end + 1 : end;
            if (after < text.size() && text.compare(after, 2, "%s") != 0) {
                const Script neighbour = scriptOf(codePointAt(text, after).first);
                const Gap gap = gapBetween(neighbour, edgeScript(argument, true), spaced);
                if (gap == Gap::add) inserted += ' ';
                if (gap == Gap::remove) end = after;
            }
        }
        text.replace(start, end - start, inserted);
        position = start + inserted.size();
        templateFrom = position;
    }
    return text;
}

}  // namespace tolvik
