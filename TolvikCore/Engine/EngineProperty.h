#pragma once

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

}  // namespace tolvik
