#include "TolvikCore/Workers/Worker.h"

#include <cstdlib>

#include "TolvikCore/Cloudflare/Hashing.h"

namespace tolvik {

namespace {

Url dashboardBase() {
    if (const char* configured = std::getenv("TOLVIK_DASHBOARD_BASE")) {
        if (auto url = Url::parse(configured)) return *url;
    }
    return *Url::parse("https://dash.cloudflare.com");
}

}  // namespace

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
    return dashboardBase()
        .appendingPathSegment(accountID)
        .appendingPath("workers/services/view")
        .appendingPathSegment(name)
        .appendingPath("production");
}

}  // namespace tolvik

std::size_t std::hash<tolvik::Worker>::operator()(const tolvik::Worker& worker) const noexcept {
    std::size_t seed = 0;
    tolvik::hashCombineValue(seed, worker.name);
    tolvik::hashCombineValue(seed, worker.accountID);
    tolvik::hashCombineValue(seed, worker.tag);
    tolvik::hashCombineValue(seed, worker.modifiedOn);
    tolvik::hashCombineValue(seed, worker.history.size());
    for (const auto& activity : worker.history) tolvik::hashCombineValue(seed, activity);
    return seed;
}
