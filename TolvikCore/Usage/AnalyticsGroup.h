#pragma once

#include <map>
#include <optional>
#include <string>

#include "TolvikCore/Support/Json.h"

namespace tolvik {

// One row of an analytics dataset as the usage queries request it. The map
// keys are the dataset's field names as the query asked for them ("requests"
// in sum, "storedBytes" in max, "actionType" in dimensions).
struct AnalyticsGroup {
    std::optional<std::map<std::string, double>> sum;
    std::optional<std::map<std::string, double>> max;
    std::optional<std::map<std::string, std::string>> dimensions;

    // The value of `key` in sum; 0 when sum or the key is missing.
    double sumValue(const std::string& key) const;
    // The dimension `key`, when present.
    std::optional<std::string> dimension(const std::string& key) const;

    bool operator==(const AnalyticsGroup&) const = default;
};

// A map that is present must hold only numbers (sum, max) or only strings
// (dimensions); a null inside one fails the whole answer, since a silently
// dropped value would turn into a wrong amount.
void from_json(const Json& json, AnalyticsGroup& group);

}  // namespace tolvik
