/*
 * Keeps track of which usages the user has switched off and answers whether an item or a whole
 * service counts as hidden. Both setters change the persisted set, save it and then apply the
 * settings. Showing something again also queues its ids per account, so the next threshold pass
 * marks what was already crossed without posting a notice.
 */
#include <string>
#include <vector>

#include "TolvikCore/Engine/MonitorEngine.h"

namespace tolvik {

bool MonitorEngine::isHidden(const UsageItem& item) const {
    return hiddenServices().contains(item.service) ||
           (!hiddenUsages().empty() && hiddenUsages().contains(item.id()));
}

bool MonitorEngine::isHidden(UsageService service, WorkersPlan on) const {
    if (hiddenServices().contains(service)) return true;
    // A service with nothing left to show on the plan is not worth a request.
    for (const auto& metric : service.usages()) {
        // Metrics the plan lacks don't count, so a service with none on this plan ends up hidden.
        if (!metric.availability.includes(on)) continue;
        if (!hiddenUsages().contains(service.usageID(metric.metric))) return false;
    }
    return true;
}

void MonitorEngine::setHidden(bool hidden, UsageService service) {
    if (hidden) {
        persisted.hiddenServices.insert(service);
    } else {
        persisted.hiddenServices.erase(service);
        // Every metric, whatever the plan: the plan may change before the next pass.
        std::vector<std::string> ids;
        for (const auto& metric : service.usages()) ids.push_back(service.usageID(metric.metric));
        addObservedSilently(ids);
    }
    savePersisted();
    applyPersistedSettings();
}

void MonitorEngine::setHidden(bool hidden, const std::string& usageID) {
    if (hidden) {
        persisted.hiddenUsages.insert(usageID);
    } else {
        persisted.hiddenUsages.erase(usageID);
        addObservedSilently({usageID});
    }
    savePersisted();
    applyPersistedSettings();
}

// Adds to the ids already waiting. notifyUsageThresholds removes an id once it has handled an item
// with it for an unmuted account.
void MonitorEngine::addObservedSilently(const std::vector<std::string>& usageIDs) {
    for (const auto& account : accounts()) {
        observeSilently[account.id].insert(usageIDs.begin(), usageIDs.end());
    }
}

}  // namespace tolvik
