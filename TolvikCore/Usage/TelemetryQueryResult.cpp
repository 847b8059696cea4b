/*
 * Reads a telemetry answer level by level, result to calculations to aggregates, and adds up the
 * counts of the first calculation. Absent members stay absent in the structs and become 0 only in
 * the sum.
 */
#include "TolvikCore/Usage/TelemetryQueryResult.h"

namespace tolvik {

double TelemetryQueryResult::firstCalculationCount() const {
    if (!calculations || calculations->empty()) return 0;
    const auto& first = calculations->front();
    if (!first.aggregates) return 0;
    double total = 0;
    // Counts of 3, absent and 4 give 7: a missing count does not void the others.
    for (const auto& aggregate : *first.aggregates) total += aggregate.count.value_or(0);
    return total;
}

void from_json(const Json& json, TelemetryQueryResult::Calculation::Aggregate& aggregate) {
    aggregate.count = optionalMember<double>(json, "count");
}

void from_json(const Json& json, TelemetryQueryResult::Calculation& calculation) {
    calculation.aggregates =
        optionalMember<std::vector<TelemetryQueryResult::Calculation::Aggregate>>(json, "aggregates");
}

void from_json(const Json& json, TelemetryQueryResult& result) {
    result.calculations =
        optionalMember<std::vector<TelemetryQueryResult::Calculation>>(json, "calculations");
}

}  // namespace tolvik
