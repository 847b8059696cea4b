#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "TolvikCore/Support/Json.h"

namespace tolvik {

// An argument counts only as a JSON string: any other value, and a call
// without arguments, is as if it were not given.
inline std::optional<std::string> stringArgument(const Json& arguments, const char* name) {
    if (!arguments.is_object()) return std::nullopt;
    auto found = arguments.find(name);
    if (found == arguments.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

// The text between two double quotes, as the tools' messages name what the agent gave.
inline std::string inQuotes(std::string_view text) {
    return "\"" + std::string(text) + "\"";
}

}  // namespace tolvik
