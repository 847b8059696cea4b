/*
 * Settles which plan applies to an account. Usage already stored brings its own plan and source;
 * without it the user's choice and end date are weighed against the current time.
 */
#include "TolvikCore/Usage/WorkersPlanResolution.h"

namespace tolvik {

ResolvedWorkersPlan resolveWorkersPlan(std::optional<WorkersPlan> choice, std::optional<Date> paidUntil,
                                       Date now) {
    if (!choice) return {WorkersPlan::free, PlanSource::assumed};
    if (*choice == WorkersPlan::free) return {WorkersPlan::free, PlanSource::chosen};
    // Only a Paid choice gets this far, so an end date kept beside a Free choice has no effect.
    if (paidUntil && now >= *paidUntil) return {WorkersPlan::free, PlanSource::paidEnded};
    return {WorkersPlan::paid, PlanSource::chosen};
}

ResolvedWorkersPlan accountWorkersPlan(const AccountUsage* storedUsage, std::optional<WorkersPlan> choice,
                                       std::optional<Date> paidUntil, Date now) {
    if (storedUsage != nullptr) return {storedUsage->plan, storedUsage->planSource};
    return resolveWorkersPlan(choice, paidUntil, now);
}

}  // namespace tolvik
