#include <algorithm>

#include "TolvikCore/Engine/MonitorEngine.h"

namespace tolvik {

namespace {

// Muted Workers count: the dot says something is building, not that we will tell.
bool isAnyBuildInProgress(const std::map<std::string, std::vector<Worker>>& workers) {
    for (const auto& [accountID, accountWorkers] : workers) {
        for (const auto& worker : accountWorkers) {
            if (worker.hasBuildInProgress()) return true;
        }
    }
    return false;
}

}  // namespace

MenuBarStatus MonitorEngine::menuBarStatus() const {
    MenuBarStatus status;
    status.isBuilding = isAnyBuildInProgress(workersByAccount());
    status.hasUnseenFailure = !unseenFailures().empty();
    for (const auto& [accountID, usage] : usageByAccount()) {
        if (hasUsageWarning(accountID, usage)) {
            status.hasUsageWarning = true;
            break;
        }
    }
    status.hasCredentialWarning = std::any_of(users().begin(), users().end(), [](const User& user) {
        return user.status == User::Status::needsReauthorization;
    });
    status.hasUnseenCompletion = attention() == AttentionArea::deployments;
    return status;
}

// Everything menuBarStatus() reads; a change of any of them may change the status.
const std::vector<EngineProperty>& menuBarStatusInputs() {
    static const std::vector<EngineProperty> inputs{
        EngineProperty::workersByAccount,
        EngineProperty::unseenFailures,
        EngineProperty::usageByAccount,
        EngineProperty::mutedAccountIDs,
        EngineProperty::hiddenServices,
        EngineProperty::hiddenUsages,
        EngineProperty::users,
        EngineProperty::attention,
    };
    return inputs;
}

// Only the user's own hiding counts here, not what the plan leaves out: the
// warning follows the stored items, whatever the plan shows of them.
bool MonitorEngine::hasUsageWarning(const std::string& accountID, const AccountUsage& usage) const {
    if (isMutedAccount(accountID)) return false;
    for (const auto& item : usage.items) {
        // Warning or exceeded level on a quota above 0 that is a hard limit;
        // billed usage beyond its quota is a cost, not a warning.
        if (!item.needsAttention()) continue;
        if (isHidden(item)) continue;
        return true;
    }
    return false;
}

void MonitorEngine::markDeploymentsSeen() {
    if (unseenFailures().empty() && attention() == AttentionArea::usage) return;
    persisted.unseenFailures.clear();
    assign(unseenFailures_, EngineProperty::unseenFailures, std::set<std::string>{});
    assign(attention_, EngineProperty::attention, AttentionArea::usage);
    persisted.attention = AttentionArea::usage;
    savePersisted();
}

}  // namespace tolvik
