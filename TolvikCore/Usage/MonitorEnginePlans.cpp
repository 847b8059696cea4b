/*
 * Resolves an account's Workers plan from the user's choice, its end date and the stored usage,
 * and changes the first two. Each change is saved and applied before a forced refresh starts,
 * because the refresh reads the plan from the persisted choices when it begins.
 */
#include <optional>
#include <string>

#include "TolvikCore/Engine/MonitorEngine.h"
#include "TolvikCore/Usage/WorkersPlanResolution.h"

namespace tolvik {

std::optional<WorkersPlan> MonitorEngine::chosenPlan(const std::string& accountID) const {
    auto choice = chosenPlans().find(accountID);
    if (choice == chosenPlans().end()) return std::nullopt;
    return choice->second;
}

// An account without stored usage passes a null pointer, and one without a choice or end date
// passes an empty optional.
ResolvedWorkersPlan MonitorEngine::workersPlan(const std::string& accountID) const {
    auto usage = usageByAccount().find(accountID);
    const AccountUsage* stored = usage == usageByAccount().end() ? nullptr : &usage->second;
    std::optional<Date> paidEnd;
    if (auto until = paidUntil().find(accountID); until != paidUntil().end()) paidEnd = until->second;
    return accountWorkersPlan(stored, chosenPlan(accountID), paidEnd, clock->now());
}

Task<void> MonitorEngine::choosePlan(std::optional<WorkersPlan> plan, std::string accountID) {
    if (plan) {
        persisted.chosenPlans.insert_or_assign(accountID, *plan);
    } else {
        persisted.chosenPlans.erase(accountID);
    }
    // An end date belongs to a Paid choice; leaving Paid forgets it.
    if (!plan || *plan == WorkersPlan::free) persisted.paidUntil.erase(accountID);
    savePersisted();
    applyPersistedSettings();
    // Forced, because a refresh already running resolved its plan at its start and would miss this
    // choice.
    co_await refreshUsage(std::move(accountID), true);
}

Task<void> MonitorEngine::setPaidUntil(std::optional<Date> date, std::string accountID) {
    if (date) {
        persisted.paidUntil.insert_or_assign(accountID, *date);
    } else {
        persisted.paidUntil.erase(accountID);
    }
    savePersisted();
    applyPersistedSettings();
    co_await refreshUsage(std::move(accountID), true);
}

}  // namespace tolvik
