/*
 * Keeps non-finite numbers out of stored usage data and reads enumerations kept as case objects.
 * On the way out the storable functions replace or drop such a value; on the way in the number
 * readers throw DecodingError instead.
 */
#include "TolvikCore/Usage/UsageJson.h"

namespace tolvik::usage_json {

std::string readCaseObject(const Json& json, std::initializer_list<std::string_view> caseNames) {
    requireObject(json, "");
    const Json* found = nullptr;
    std::string foundName;
    int count = 0;
    for (const auto& [key, value] : json.items()) {
        for (auto name : caseNames) {
            if (key == name) {
                // Counting goes on after a match: if "count" and "bytes" are both accepted names,
                // an object holding both reaches 2 and is refused, as is one holding neither.
                ++count;
                found = &value;
                foundName = key;
            }
        }
    }
    if (count != 1) throw DecodingError("", "Invalid number of keys found, expected one.");
    requireObject(*found, foundName);
    return foundName;
}

double storableAmount(double value) {
    if (std::isnan(value)) return 0;
    if (std::isinf(value))
        return value > 0 ? std::numeric_limits<double>::max() : std::numeric_limits<double>::lowest();
    return value;
}

std::optional<double> storableOptional(std::optional<double> value) {
    if (value && !std::isfinite(*value)) return std::nullopt;
    return value;
}

Date storableDate(Date date) {
    if (std::isfinite(date.seconds)) return date;
    // NaN compares false with 0, so it takes the distantPast branch along with -infinity.
    return date.seconds > 0 ? Date::distantFuture() : Date::distantPast();
}

std::optional<Date> storableOptionalDate(std::optional<Date> date) {
    if (date && !std::isfinite(date->seconds)) return std::nullopt;
    return date;
}

double requiredFiniteNumber(const Json& object, std::string_view key) {
    double value = requiredMember<double>(object, key);
    if (!std::isfinite(value)) throw DecodingError(std::string(key), "expected a finite number");
    return value;
}

std::optional<double> optionalFiniteNumber(const Json& object, std::string_view key) {
    auto value = optionalMember<double>(object, key);
    // An absent member passes through as absent; only a number that is present can be refused
    // here.
    if (value && !std::isfinite(*value)) throw DecodingError(std::string(key), "expected a finite number");
    return value;
}

}  // namespace tolvik::usage_json
