#include "TolvikCore/Support/JsonWriter.h"

#include <array>
#include <charconv>
#include <cmath>
#include <stdexcept>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace tolvik {

namespace {

constexpr char hexDigits[] = "0123456789abcdef";

bool isContinuation(unsigned char byte) {
    return (byte & 0xC0) == 0x80;
}

// The length of the well-formed UTF-8 sequence that starts at `index` (lead
// byte at or above 0x80), 0 when it is not one: no overlong forms, no
// surrogates, nothing above U+10FFFF.
std::size_t sequenceLength(std::string_view text, std::size_t index) {
    const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(text[at]); };
    const unsigned char lead = byte(index);
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (index + length > text.size()) return 0;
    const unsigned char second = byte(index + 1);
    if (second < low || second > high) return 0;
    for (std::size_t next = index + 2; next < index + length; ++next) {
        if (!isContinuation(byte(next))) return 0;
    }
    return length;
}

}  // namespace

void JsonWriter::beginValue() {
    if (afterKey_) {
        afterKey_ = false;
        return;
    }
    if (out_.size() > start_ && out_.back() != '[') out_ += ',';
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
    if (out_.back() != '{') out_ += ',';
    afterKey_ = true;  // the name itself takes no comma either
    string(name);
    out_ += ':';
    afterKey_ = true;
}

void JsonWriter::string(std::string_view text) {
    beginValue();
    out_ += '"';
    std::size_t plainFrom = 0;
    const auto flushPlain = [&](std::size_t upTo) { out_.append(text, plainFrom, upTo - plainFrom); };
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte >= 0x80) {
            const std::size_t length = sequenceLength(text, i);
            if (length == 0) {
                throw std::invalid_argument(
                    fmt::format("invalid UTF-8 byte at index {}: 0x{:02X}", i, static_cast<unsigned>(byte)));
            }
            i += length;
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

void JsonWriter::number(double value) {
    beginValue();
    if (!std::isfinite(value)) {
        out_ += "null";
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
