#include "TolvikCore/Support/JsonWriter.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "TolvikCore/Support/Text.h"

namespace tolvik {

namespace {

constexpr char hexDigits[] = "0123456789abcdef";

// The bytes a string cannot copy as they are: controls, the quote, the
// backslash, and every byte of a multi-byte sequence (checked as UTF-8).
constexpr std::array<bool, 256> needsAttention = [] {
    std::array<bool, 256> table{};
    for (int byte = 0; byte < 256; ++byte)
        table[static_cast<std::size_t>(byte)] = byte < 0x20 || byte == '"' || byte == '\\' || byte >= 0x80;
    return table;
}();

constexpr std::uint64_t everyByte(std::uint8_t byte) {
    return 0x0101010101010101ULL * byte;
}

// Whether any of the eight bytes needs attention, tested on all of them at
// once: answers are mostly long runs of plain ASCII. Each test is exact for
// the word as a whole (a borrow only runs upward from a byte that matched).
bool anyNeedsAttention(std::uint64_t word) {
    constexpr std::uint64_t high = everyByte(0x80);
    const auto hasZeroByte = [](std::uint64_t x) { return (x - everyByte(0x01)) & ~x & high; };
    const std::uint64_t below0x20 = (word - everyByte(0x20)) & ~word & high;
    return ((word & high) | below0x20 | hasZeroByte(word ^ everyByte('"')) |
            hasZeroByte(word ^ everyByte('\\'))) != 0;
}

std::uint64_t wordAt(const char* bytes) {
    std::uint64_t word;
    std::memcpy(&word, bytes, sizeof word);
    return word;
}

// The length of the plain run that starts `text`: eight bytes at a time (the
// last word of a long text overlapping the one before), one by one only in a
// word that has a byte to look at and in texts shorter than a word.
std::size_t plainPrefix(std::string_view text) {
    const std::size_t size = text.size();
    std::size_t i = 0;
    if (size >= 8) {
        for (; i + 8 <= size; i += 8) {
            if (anyNeedsAttention(wordAt(text.data() + i))) break;
        }
        if (i + 8 > size && (i == size || !anyNeedsAttention(wordAt(text.data() + size - 8)))) return size;
    }
    while (i < size && !needsAttention[static_cast<unsigned char>(text[i])]) ++i;
    return i;
}

}  // namespace

char JsonWriter::separator() const {
    return !afterKey_ && out_.size() > start_ && out_.back() != '[' ? ',' : '\0';
}

void JsonWriter::beginValue() {
    if (const char comma = separator()) out_ += comma;
    afterKey_ = false;
}

void JsonWriter::beginObject() {
    beginValue();
    out_ += '{';
}

void JsonWriter::endObject() {
    out_ += '}';
}

void JsonWriter::beginArray() {
    beginValue();
    out_ += '[';
}

void JsonWriter::endArray() {
    out_ += ']';
}

void JsonWriter::key(std::string_view name) {
    const char comma = out_.back() != '{' ? ',' : '\0';
    if (!appendIfPlain(comma, name, ':')) {
        if (comma) out_ += comma;
        afterKey_ = true;  // the name itself takes no comma either
        string(name);
        out_ += ':';
    }
    afterKey_ = true;
}

bool JsonWriter::appendIfPlain(char before, std::string_view text, char after) {
    // Answers are mostly short strings and keys: those are checked while they
    // are copied, and go in with one append.
    constexpr std::size_t shortText = 64;
    if (text.size() <= shortText) {
        std::array<char, shortText + 4> buffer;
        std::size_t n = 0;
        if (before) buffer[n++] = before;
        buffer[n++] = '"';
        for (const char c : text) {
            if (needsAttention[static_cast<unsigned char>(c)]) return false;
            buffer[n++] = c;
        }
        buffer[n++] = '"';
        if (after) buffer[n++] = after;
        out_.append(buffer.data(), n);
        return true;
    }
    if (plainPrefix(text) != text.size()) return false;
    const std::size_t at = out_.size();
    out_.resize(at + text.size() + 2 + (before ? 1 : 0) + (after ? 1 : 0));
    char* end = out_.data() + at;
    if (before) *end++ = before;
    *end++ = '"';
    std::memcpy(end, text.data(), text.size());
    end += text.size();
    *end++ = '"';
    if (after) *end = after;
    return true;
}

void JsonWriter::string(std::string_view text) {
    if (appendIfPlain(separator(), text, '\0')) {
        afterKey_ = false;
        return;
    }
    beginValue();
    const std::size_t plain = plainPrefix(text);
    const std::size_t quote = out_.size();
    out_ += '"';
    std::size_t plainFrom = 0;
    const auto flushPlain = [&](std::size_t upTo) { out_.append(text, plainFrom, upTo - plainFrom); };
    for (std::size_t i = plain; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (!needsAttention[byte]) {
            i += plainPrefix(text.substr(i));
            continue;
        }
        if (byte >= 0x80) {
            const int length = utf8SequenceAt(text.substr(i));
            if (length < 0) {
                if (invalidUTF8_ == InvalidUTF8::replace) {
                    // Rare enough to leave to the library, whose replacement
                    // rules are the ones to match.
                    out_.resize(quote);
                    out_ += nlohmann::json(std::string(text))
                                .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
                    return;
                }
                throw std::invalid_argument(
                    fmt::format("invalid UTF-8 byte at index {}: 0x{:02X}", i, static_cast<unsigned>(byte)));
            }
            i += static_cast<std::size_t>(length);
            continue;
        }
        if (byte >= 0x20 && byte != '"' && byte != '\\') {
            ++i;
            continue;
        }
        flushPlain(i);
        switch (byte) {
            case '"':
                out_ += "\\\"";
                break;
            case '\\':
                out_ += "\\\\";
                break;
            case '\b':
                out_ += "\\b";
                break;
            case '\t':
                out_ += "\\t";
                break;
            case '\n':
                out_ += "\\n";
                break;
            case '\f':
                out_ += "\\f";
                break;
            case '\r':
                out_ += "\\r";
                break;
            default:
                out_ += "\\u00";
                out_ += hexDigits[byte >> 4];
                out_ += hexDigits[byte & 0xF];
                break;
        }
        plainFrom = ++i;
    }
    flushPlain(text.size());
    out_ += '"';
}

void JsonWriter::raw(std::string_view json) {
    beginValue();
    out_ += json;
}

void JsonWriter::number(double value) {
    beginValue();
    if (!std::isfinite(value)) {
        out_ += "null";
        return;
    }
    // A whole number below 1e15 is its digits and ".0" in the library's form;
    // most numbers written are such counts, and their digits are cheap.
    if (value == std::trunc(value) && std::fabs(value) < 1e15 && !(value == 0 && std::signbit(value))) {
        appendInteger(static_cast<std::int64_t>(value));
        out_ += ".0";
        return;
    }
    // The library's own shortest round-trip form, so both texts agree digit
    // for digit ("1.0", "1e+20", "1e-05").
    std::array<char, 64> buffer{};
    char* end = nlohmann::detail::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    out_.append(buffer.data(), end);
}

void JsonWriter::integer(std::int64_t value) {
    beginValue();
    appendInteger(value);
}

void JsonWriter::appendInteger(std::int64_t value) {
    std::array<char, 24> buffer{};
    auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    out_.append(buffer.data(), result.ptr);
}

void JsonWriter::boolean(bool value) {
    beginValue();
    out_ += value ? "true" : "false";
}

void JsonWriter::null() {
    beginValue();
    out_ += "null";
}

void JsonWriter::caseObject(std::string_view caseName) {
    beginObject();
    key(caseName);
    beginObject();
    endObject();
    endObject();
}

}  // namespace tolvik
