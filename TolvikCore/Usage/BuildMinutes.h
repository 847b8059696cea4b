#pragma once

#include <vector>

#include "TolvikCore/Support/Date.h"
#include "TolvikCore/Usage/BillingPeriod.h"
#include "TolvikCore/Workers/Build.h"

namespace tolvik {

// Minutes (fractional) that the Builds created in `period` ran up to `now`.
// A Build belongs to the month it was created in, so one created on the last
// day of the previous month counts nothing here even if it stopped in this
// one. A running Build counts until `now`; one without a start counts from its
// creation; a stop before the start counts 0.
double buildMinutes(const std::vector<Build>& builds, const BillingPeriod& period, Date now);

}  // namespace tolvik
