/*
 * Decodes one analytics row and looks up its figures, treating a missing map and a missing key
 * alike.
 */
#include "TolvikCore/Usage/AnalyticsGroup.h"

namespace tolvik {

double AnalyticsGroup::sumValue(const std::string& key) const {
    if (!sum) return 0;
    auto found = sum->find(key);
    return found == sum->end() ? 0 : found->second;
}

std::optional<std::string> AnalyticsGroup::dimension(const std::string& key) const {
    if (!dimensions) return std::nullopt;
    auto found = dimensions->find(key);
    if (found == dimensions->end()) return std::nullopt;
    return found->second;
}

void from_json(const Json& json, AnalyticsGroup& group) {
    // Each map is optional on its own, because a query may select sum without dimensions, or max
    // without sum.
    group.sum = optionalMember<std::map<std::string, double>>(json, "sum");
    group.max = optionalMember<std::map<std::string, double>>(json, "max");
    group.dimensions = optionalMember<std::map<std::string, std::string>>(json, "dimensions");
}

}  // namespace tolvik
