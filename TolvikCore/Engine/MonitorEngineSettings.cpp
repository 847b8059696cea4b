#include "TolvikCore/Engine/MonitorEngine.h"

namespace tolvik {

bool MonitorEngine::isMutedWorker(const std::string& workerID) const {
    return mutedWorkerIDs().contains(workerID);
}

bool MonitorEngine::isMutedAccount(const std::string& accountID) const {
    return mutedAccountIDs().contains(accountID);
}

bool MonitorEngine::isWorkerOrItsAccountMuted(const Worker& worker) const {
    // Most people mute no Worker: no id is built to search an empty list.
    return (!mutedWorkerIDs().empty() && isMutedWorker(worker.id())) || isMutedAccount(worker.accountID);
}

void MonitorEngine::setMutedWorker(bool muted, const std::string& workerID) {
    if (muted)
        persisted.mutedWorkers.insert(workerID);
    else
        persisted.mutedWorkers.erase(workerID);
    savePersisted();
    applyPersistedSettings();
}

void MonitorEngine::setMutedAccount(bool muted, const std::string& accountID) {
    if (muted)
        persisted.mutedAccounts.insert(accountID);
    else
        persisted.mutedAccounts.erase(accountID);
    savePersisted();
    applyPersistedSettings();
}

void MonitorEngine::setNotificationsEnabled(bool on) {
    persisted.notificationsEnabled = on;
    savePersisted();
    applyPersistedSettings();
}

// The persisted state is the only source of the settings; the mirrors follow it
// here and nowhere else. Each assignment compares first, so applying unchanged
// settings wakes no observer and only the widget publisher's own test decides
// whether anything is written.
void MonitorEngine::applyPersistedSettings() {
    assign(mutedWorkerIDs_, EngineProperty::mutedWorkerIDs, persisted.mutedWorkers);
    assign(mutedAccountIDs_, EngineProperty::mutedAccountIDs, persisted.mutedAccounts);
    assign(notificationsEnabled_, EngineProperty::notificationsEnabled, persisted.notificationsEnabled);
    assign(chosenPlans_, EngineProperty::chosenPlans, persisted.chosenPlans);
    assign(paidUntil_, EngineProperty::paidUntil, persisted.paidUntil);
    assign(hiddenServices_, EngineProperty::hiddenServices, persisted.hiddenServices);
    assign(hiddenUsages_, EngineProperty::hiddenUsages, persisted.hiddenUsages);
    assign(mcpEnabled_, EngineProperty::mcpEnabled, persisted.mcpEnabled);
    assign(raycastEnabled_, EngineProperty::raycastEnabled, persisted.raycastEnabled);
    assign(mcpPort_, EngineProperty::mcpPort, persisted.mcpPort);
    publishWidgetData();
}

}  // namespace tolvik
