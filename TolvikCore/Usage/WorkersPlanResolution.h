#pragma once

#include <optional>

#include "TolvikCore/Support/Date.h"
#include "TolvikCore/Usage/AccountUsage.h"
#include "TolvikCore/Usage/WorkersPlan.h"

namespace tolvik {

// The plan in force for an account and where it came from.
struct ResolvedWorkersPlan {
    WorkersPlan plan;
    PlanSource source = PlanSource::assumed;

    bool operator==(const ResolvedWorkersPlan&) const = default;
};

// The plan in force given the user's choice (absent: none made), the end of a Paid
// plan and the current time. Paid has ended from the very instant of its end date.
ResolvedWorkersPlan resolveWorkersPlan(std::optional<WorkersPlan> choice, std::optional<Date> paidUntil,
                                       Date now);

// The plan an account is shown with: the plan stored with its usage by the last
// usage refresh when there is stored usage (a passed end date shows only after the
// next refresh), else the plan resolved from the choice and end date now.
ResolvedWorkersPlan accountWorkersPlan(const AccountUsage* storedUsage, std::optional<WorkersPlan> choice,
                                       std::optional<Date> paidUntil, Date now);

}  // namespace tolvik
