/*
 * Builds the two kinds of notification action and hashes them, each factory moving its arguments
 * into the variant case that the hash later tells apart by index.
 */
#include "TolvikCore/Cloudflare/NotificationAction.h"

#include "TolvikCore/Support/Hashing.h"

namespace tolvik {

NotificationAction NotificationAction::openDashboard(Url url) {
    return {OpenDashboard{std::move(url)}};
}

NotificationAction NotificationAction::viewBuildLog(std::string buildID, std::string workerID) {
    return {ViewBuildLog{std::move(buildID), std::move(workerID)}};
}

}  // namespace tolvik

std::size_t std::hash<tolvik::NotificationAction>::operator()(
    const tolvik::NotificationAction& action) const noexcept {
    std::size_t seed = 0;
    // The index goes in first, 0 for OpenDashboard and 1 for ViewBuildLog, so the case itself
    // counts and not just its strings.
    tolvik::hashCombine(seed, action.value.index());
    if (const auto* open = std::get_if<tolvik::NotificationAction::OpenDashboard>(&action.value)) {
        tolvik::hashCombineValue(seed, open->url);
    } else if (const auto* view = std::get_if<tolvik::NotificationAction::ViewBuildLog>(&action.value)) {
        tolvik::hashCombineValue(seed, view->buildID);
        tolvik::hashCombineValue(seed, view->workerID);
    }
    return seed;
}
