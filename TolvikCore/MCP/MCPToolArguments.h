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
    // Appended rather than concatenated: g++ 12 at -O3 reports a false
    // overlap (-Wrestrict) in the inlined insert of `"\"" + std::string(...)`.
    std::string result;
    result.reserve(text.size() + 2);
    result += '"';
    result += text;
    result += '"';
    return result;
}

}  // namespace tolvik
