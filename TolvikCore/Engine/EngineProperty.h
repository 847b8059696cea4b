/*
 * Gives observers one key per engine property and proves at compile time that the list of all keys
 * is complete. The enum, the array and the switch in isNamed each spell out the same names, and
 * listsEveryPropertyOnce compares the last two number by number. A new property therefore goes
 * into all three places, or the build stops.
 */
#pragma once

#include <algorithm>
#include <iterator>

namespace tolvik {

// The observable properties of MonitorEngine, one key each for subscriptions.
enum class EngineProperty {
    users,
    accounts,
    currentAccountID,
    workersByAccount,
    usageByAccount,
    usageLoadingByAccount,
    usageErrorsByAccount,
    mutedWorkerIDs,
    mutedAccountIDs,
    hiddenServices,
    hiddenUsages,
    serviceOrder,
    chosenPlans,
    paidUntil,
    notificationsEnabled,
    unseenFailures,
    mcpEnabled,
    mcpPort,
    mcpToken,
    raycastEnabled,
    raycastToken,
    lastUsed,
    attention,
};

// Every property once, for whoever watches them all.
inline constexpr EngineProperty allEngineProperties[] = {
    EngineProperty::users,
    EngineProperty::accounts,
    EngineProperty::currentAccountID,
    EngineProperty::workersByAccount,
    EngineProperty::usageByAccount,
    EngineProperty::usageLoadingByAccount,
    EngineProperty::usageErrorsByAccount,
    EngineProperty::mutedWorkerIDs,
    EngineProperty::mutedAccountIDs,
    EngineProperty::hiddenServices,
    EngineProperty::hiddenUsages,
    EngineProperty::serviceOrder,
    EngineProperty::chosenPlans,
    EngineProperty::paidUntil,
    EngineProperty::notificationsEnabled,
    EngineProperty::unseenFailures,
    EngineProperty::mcpEnabled,
    EngineProperty::mcpPort,
    EngineProperty::mcpToken,
    EngineProperty::raycastEnabled,
    EngineProperty::raycastToken,
    EngineProperty::lastUsed,
    EngineProperty::attention,
};

namespace engineproperty {
// Names every property: one added to the enum and not here fails the build
// (an unhandled enumerator in a switch is an error).
constexpr bool isNamed(EngineProperty property) {
    // There is no default case on purpose: with one, the compiler would no longer report an
    // enumerator that is absent here.
    switch (property) {
        case EngineProperty::users:
        case EngineProperty::accounts:
        case EngineProperty::currentAccountID:
        case EngineProperty::workersByAccount:
        case EngineProperty::usageByAccount:
        case EngineProperty::usageLoadingByAccount:
        case EngineProperty::usageErrorsByAccount:
        case EngineProperty::mutedWorkerIDs:
        case EngineProperty::mutedAccountIDs:
        case EngineProperty::hiddenServices:
        case EngineProperty::hiddenUsages:
        case EngineProperty::serviceOrder:
        case EngineProperty::chosenPlans:
        case EngineProperty::paidUntil:
        case EngineProperty::notificationsEnabled:
        case EngineProperty::unseenFailures:
        case EngineProperty::mcpEnabled:
        case EngineProperty::mcpPort:
        case EngineProperty::mcpToken:
        case EngineProperty::raycastEnabled:
        case EngineProperty::raycastToken:
        case EngineProperty::lastUsed:
        case EngineProperty::attention:
            return true;
    }
    // Reached by numbers that belong to no enumerator, such as 23 while attention, the last one,
    // is 22.
    return false;
}
// The enumerators take their implicit numbers from 0 on: 256 values cover
// them with room to spare.
constexpr bool listsEveryPropertyOnce() {
    for (int raw = 0; raw < 256; ++raw) {
        // The enum's underlying type is int, so casting a number without an enumerator is well
        // defined and isNamed can be asked about it.
        const auto property = static_cast<EngineProperty>(raw);
        const auto listed = std::count(std::begin(allEngineProperties), std::end(allEngineProperties), property);
        // A named property must be listed exactly once, so 0 (forgotten) and 2 (duplicated) both
        // fail; an unnamed number must not be listed at all.
        if (listed != (isNamed(property) ? 1 : 0)) return false;
    }
    return true;
}
}  // namespace engineproperty

// Evaluated during compilation, so the check costs nothing at run time.
static_assert(engineproperty::listsEveryPropertyOnce(), "allEngineProperties must list every EngineProperty once");

}  // namespace tolvik
