/*
 * Adds up the seconds that a period's Builds ran and converts the sum to minutes.
 */
#include "TolvikCore/Usage/BuildMinutes.h"

#include <algorithm>

namespace tolvik {

double buildMinutes(const std::vector<Build>& builds, const BillingPeriod& period, Date now) {
    double seconds = 0;
    for (const auto& build : builds) {
        // Half-open test: a Build created exactly at the end is left out.
        if (build.createdOn < period.start || !(build.createdOn < period.end)) continue;
        Date end = build.stoppedOn.value_or(now);
        Date start = build.startedOn.value_or(build.createdOn);
        seconds += std::max(0.0, end - start);
    }
    return seconds / 60;
}

}  // namespace tolvik
