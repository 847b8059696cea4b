#pragma once

// Helpers shared by the stored forms of the usage types. Internal to this folder.

#include <cmath>
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "TolvikCore/Support/Date.h"
#include "TolvikCore/Support/Hashing.h"
#include "TolvikCore/Support/Json.h"

namespace tolvik::usage_json {

// Case objects ({"daily":{}}) are the stored form of enumerations without raw values.
template <class J>
J caseObject(const char* caseName) {
    J json = J::object();
    json[caseName] = J::object();
    return json;
}

// The one recognised case key of a case object. Keys that are not case names are
// not counted; the value under the case key must be an object (its contents are
// ignored). Throws DecodingError otherwise.
std::string readCaseObject(const Json& json, std::initializer_list<std::string_view> caseNames);

// A JSON library writes NaN and infinity as null, which no reader of ours takes
// back, so every number is made finite before it is stored. Amounts keep their
// sense: infinity becomes the largest finite value (still beyond any quota), NaN 0.
double storableAmount(double value);
// An optional number that is not finite is stored as absent: no quota, no price.
std::optional<double> storableOptional(std::optional<double> value);
// A period bound that is not finite: NaN and -infinity read back as the distant
// past (such a period has ended and is dropped), +infinity as the distant future.
Date storableDate(Date date);
// A fetch time that is not finite is stored as absent ("never fetched").
std::optional<Date> storableOptionalDate(std::optional<Date> date);

// Reading refuses non-finite numbers: they never come from a document we wrote.
double requiredFiniteNumber(const Json& object, std::string_view key);
std::optional<double> optionalFiniteNumber(const Json& object, std::string_view key);

using tolvik::hashCombine;

inline std::size_t hashDouble(double value) {
    // +0.0 and -0.0 are equal and must hash alike.
    return std::hash<double>{}(value == 0 ? 0.0 : value);
}

template <class T>
std::size_t hashOptional(const std::optional<T>& value) {
    return value ? std::hash<T>{}(*value) ^ 0x5bd1e995U : 0;
}

inline std::size_t hashOptionalDouble(const std::optional<double>& value) {
    return value ? hashDouble(*value) ^ 0x5bd1e995U : 0;
}

}  // namespace tolvik::usage_json
