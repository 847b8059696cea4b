/*
 * Answers questions about a Worker from its history, builds its dashboard links and hashes it. The
 * two date and entry getters read only the front of the history, so they rely on its newest-first
 * order.
 */
#include "TolvikCore/Workers/Worker.h"

#include "TolvikCore/Support/EndpointOverride.h"
#include "TolvikCore/Support/Hashing.h"

namespace tolvik {

std::optional<Activity> Worker::latest() const {
    if (history.empty()) return std::nullopt;
    return history.front();
}

std::optional<Date> Worker::lastActivityAt() const {
    if (history.empty()) return std::nullopt;
    return history.front().date();
}

bool Worker::hasBuildInProgress() const {
    for (const auto& activity : history) {
        if (const Build* build = activity.build(); build && isInProgress(build->status)) return true;
    }
    return false;
}

Url Worker::dashboardURL() const {
    return dashboardURL(servicesPage(dashboardBaseURL(), accountID));
}

Url Worker::dashboardURL(const Url& accountServicesPage) const {
    return accountServicesPage.appendingPathSegment(name).appendingPath("production");
}

Url Worker::servicesPage(const Url& dashboardBase, std::string_view accountID) {
    // The fixed part holds slashes that must stay separators, so it goes through appendingPath,
    // while the id is added as one segment.
    return dashboardBase.appendingPathSegment(accountID).appendingPath("workers/services/view");
}

}  // namespace tolvik

std::size_t std::hash<tolvik::Worker>::operator()(const tolvik::Worker& worker) const noexcept {
    std::size_t seed = 0;
    tolvik::hashCombineValue(seed, worker.name);
    tolvik::hashCombineValue(seed, worker.accountID);
    tolvik::hashCombineValue(seed, worker.tag);
    tolvik::hashCombineValue(seed, worker.modifiedOn);
    // heldDeployments stays out of the hash although == compares it: equal Workers still hash
    // alike, and two that differ only there merely collide.
    tolvik::hashCombineValue(seed, worker.history.size());
    for (const auto& activity : worker.history) tolvik::hashCombineValue(seed, activity);
    return seed;
}
