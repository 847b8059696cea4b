#include "TolvikCore/Support/Json.h"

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

}  // namespace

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

Json parseJson(std::string_view text) {
    // Counted before parsing: the parser itself copes with any depth, but
    // the key conversion, copies and comparisons of the document recurse.
    if (nestsDeeperThan(text, maximumJsonDepth)) {
        throw DecodingError("", fmt::format("nested deeper than {} levels", maximumJsonDepth));
    }
    try {
        return Json::parse(text);
    } catch (const Json::exception& error) {
        // Syntax errors, and numbers beyond a double ("1e999").
        throw DecodingError("", detail::describeJsonException(error));
    }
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
