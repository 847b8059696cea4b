#pragma once

#include <optional>
#include <vector>

#include "TolvikCore/Support/Json.h"

namespace tolvik {

// The result of a Workers observability telemetry query in the calculations
// view.
struct TelemetryQueryResult {
    struct Calculation {
        struct Aggregate {
            std::optional<double> count;
            bool operator==(const Aggregate&) const = default;
        };
        std::optional<std::vector<Aggregate>> aggregates;
        bool operator==(const Calculation&) const = default;
    };

    std::optional<std::vector<Calculation>> calculations;

    // The sum of the counts of the first calculation's aggregates (0 where
    // anything is missing). Later calculations are not ours: the query asks
    // for exactly one.
    double firstCalculationCount() const;

    bool operator==(const TelemetryQueryResult&) const = default;
};

void from_json(const Json& json, TelemetryQueryResult::Calculation::Aggregate& aggregate);
void from_json(const Json& json, TelemetryQueryResult::Calculation& calculation);
void from_json(const Json& json, TelemetryQueryResult& result);

}  // namespace tolvik
