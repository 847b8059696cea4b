#include "TolvikCore/Support/Json.h"

#include <fmt/format.h>

namespace tolvik {

namespace {

std::string describe(const std::string& path, const std::string& description) {
    return path.empty() ? description : path + ": " + description;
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
    try {
        return Json::parse(text);
    } catch (const Json::parse_error& error) {
        throw DecodingError("", detail::describeJsonException(error));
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
