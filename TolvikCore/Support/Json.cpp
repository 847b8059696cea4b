#include "TolvikCore/Support/Json.h"

#include <optional>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace tolvik {

namespace {

std::string describe(const std::string& path, const std::string& description) {
    return path.empty() ? description : path + ": " + description;
}

// Whether arrays and objects nest deeper than `levels` in a JSON text.
// Brackets inside strings do not count; malformed text is left to the parser.
bool nestsDeeperThan(std::string_view text, std::size_t levels) {
    std::size_t depth = 0;
    bool inString = false;
    bool escaped = false;
    for (char c : text) {
        if (inString) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
            }
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > levels) return true;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return false;
}

// The four hexadecimal digits at text[pos], or nothing.
std::optional<unsigned> hexUnit(std::string_view text, std::size_t pos) {
    if (pos + 4 > text.size()) return std::nullopt;
    unsigned unit = 0;
    for (char c : text.substr(pos, 4)) {
        unit <<= 4;
        if (c >= '0' && c <= '9') {
            unit |= static_cast<unsigned>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            unit |= static_cast<unsigned>(c - 'a' + 10);
        } else if (c >= 'A' && c <= 'F') {
            unit |= static_cast<unsigned>(c - 'A' + 10);
        } else {
            return std::nullopt;
        }
    }
    return unit;
}

bool isHighSurrogate(unsigned unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}
bool isLowSurrogate(unsigned unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

// The text with what its strings hold that is not UTF-8 read as U+FFFD: each
// maximal subpart of an ill-formed byte sequence, each escaped surrogate that
// is not half of a pair (written "\ufffd", the same length). Nothing when no
// string holds any. Outside strings every byte stays, so what is wrong there
// stays wrong; escapes are left to the parser to judge.
std::optional<std::string> withReadableStrings(std::string_view text) {
    std::string repaired;
    bool replaced = false;
    std::size_t copied = 0;  // text[copied, i) is still to be copied
    auto replace = [&](std::size_t at, std::size_t length, std::string_view with) {
        replaced = true;
        repaired.append(text.substr(copied, at - copied));
        repaired.append(with);
        copied = at + length;
    };
    bool inString = false;
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '"') {
            inString = !inString;
            ++i;
        } else if (!inString || c < 0x80) {
            if (inString && c == '\\' && i + 1 < text.size() && text[i + 1] == 'u') {
                const auto unit = hexUnit(text, i + 2);
                if (unit && isHighSurrogate(*unit) && text.substr(i + 6, 2) == "\\u") {
                    const auto low = hexUnit(text, i + 8);
                    if (low && isLowSurrogate(*low)) {
                        i += 12;
                        continue;
                    }
                }
                if (unit && (isHighSurrogate(*unit) || isLowSurrogate(*unit))) {
                    replace(i, 6, "\\ufffd");
                    i += 6;
                    continue;
                }
            }
            // An escape is passed whole, so an escaped quote ends no string.
            i += inString && c == '\\' ? 2 : 1;
        } else if (const int length = utf8SequenceAt(text.substr(i)); length > 0) {
            i += static_cast<std::size_t>(length);
        } else {
            replace(i, static_cast<std::size_t>(-length), "\xEF\xBF\xBD");
            i += static_cast<std::size_t>(-length);
        }
    }
    if (!replaced) return std::nullopt;
    repaired.append(text.substr(copied));
    return repaired;
}

thread_local DecodingNotes* collectingNotes = nullptr;

}  // namespace

CollectDecodingNotes::CollectDecodingNotes(DecodingNotes& notes) : previous_(collectingNotes) {
    collectingNotes = &notes;
}

CollectDecodingNotes::~CollectDecodingNotes() {
    collectingNotes = previous_;
}

DecodingError::DecodingError(std::string path, std::string description)
    : std::runtime_error(describe(path, description)),
      path(std::move(path)),
      description(std::move(description)) {}

std::string joinDecodingPath(std::string_view outer, std::string_view inner) {
    if (inner.empty()) return std::string(outer);
    if (outer.empty()) return std::string(inner);
    std::string joined(outer);
    if (inner.front() != '[') joined += '.';
    joined += inner;
    return joined;
}

void requireObject(const Json& json, std::string_view path) {
    if (!json.is_object())
        throw DecodingError(std::string(path), std::string("expected an object, found ") + json.type_name());
}

bool holdsNULByte(std::string_view text) {
    return text.find('\0') != std::string_view::npos;
}

void refuseRepairedIdentifier(std::string_view value, std::string_view key) {
    if (collectingNotes && collectingNotes->replacedInvalidUTF8 &&
        value.find("\xEF\xBF\xBD") != std::string_view::npos)
        throw DecodingError(std::string(key), "held text that is not UTF-8");
}

Json parseJson(std::string_view text, InvalidUTF8 invalidUTF8) {
    if (const auto at = text.find('\0'); at != std::string_view::npos) {
        throw DecodingError("", fmt::format("syntax error at byte {}: a NUL byte", at + 1));
    }
    // Counted before parsing: the parser itself copes with any depth, but
    // the key conversion, copies and comparisons of the document recurse.
    if (nestsDeeperThan(text, maximumJsonDepth)) {
        throw DecodingError("", fmt::format("nested deeper than {} levels", maximumJsonDepth));
    }
    std::optional<std::string> repaired;
    try {
        return Json::parse(text);
    } catch (const Json::exception& error) {
        // Syntax errors, and numbers beyond a double ("1e999"). Text that
        // is not UTF-8 is looked for only then: well-formed answers, nearly
        // all of them, are read in one pass.
        if (invalidUTF8 == InvalidUTF8::replace) repaired = withReadableStrings(text);
        if (!repaired) throw DecodingError("", detail::describeJsonException(error));
    }
    Json document = parseJson(*repaired);
    if (collectingNotes) collectingNotes->replacedInvalidUTF8 = true;
    return document;
}

void requireDepthAtMost(const Json& json, std::size_t levels) {
    // Without recursion: the value may be as deep as the stack is not.
    std::vector<std::pair<const Json*, std::size_t>> pending{{&json, 1}};
    while (!pending.empty()) {
        auto [value, depth] = pending.back();
        pending.pop_back();
        if (!value->is_structured()) continue;
        if (depth > levels) throw DecodingError("", fmt::format("nested deeper than {} levels", levels));
        for (const auto& element : *value) pending.emplace_back(&element, depth + 1);
    }
}

namespace detail {

void throwTypeMismatch(std::string_view expected, const Json& found) {
    throw DecodingError("", "expected " + std::string(expected) + ", found " + found.type_name());
}

void noteLeftOut(const DecodingError& error, DecodingNotes::LeftOutRecord record) {
    if (!collectingNotes) return;
    collectingNotes->leftOut.emplace_back(error.what());
    collectingNotes->leftOutRecords.push_back(std::move(record));
}

std::optional<std::string> readableIdentifier(const Json& element, const char* key) {
    if (!element.is_object()) return std::nullopt;
    const auto found = element.find(key);
    if (found == element.end() || !found->is_string()) return std::nullopt;
    return unlessRepaired(found->get_ref<const std::string&>());
}

std::optional<std::string> unlessRepaired(const std::string& text) {
    try {
        refuseRepairedIdentifier(text, "");
    } catch (const DecodingError&) {
        return std::nullopt;
    }
    return text;
}

std::string indexPath(std::size_t index) {
    return fmt::format("[{}]", index);
}

std::string describeJsonException(const std::exception& error) {
    std::string_view message = error.what();
    if (message.starts_with("[json.exception.")) {
        std::size_t close = message.find("] ");
        if (close != std::string_view::npos) message.remove_prefix(close + 2);
    }
    return std::string(message);
}

}  // namespace detail

}  // namespace tolvik
