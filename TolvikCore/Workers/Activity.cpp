/*
 * Gives Deployments and Builds one common face: id, date, dashboard page and hash. Each method
 * asks build() first and treats a null answer as a Deployment, so a third alternative in the
 * variant would need a branch in every one of them.
 */
#include "TolvikCore/Workers/Activity.h"

#include "TolvikCore/Support/Hashing.h"
#include "TolvikCore/Workers/Worker.h"

namespace tolvik {

std::string Activity::id() const {
    std::string id;
    writeID(id);
    return id;
}

void Activity::writeID(std::string& out) const {
    if (const Build* build = this->build()) {
        out.assign("build-");
        out += build->id;
    } else {
        out.assign("deployment-");
        out += std::get<Deployment>(value_).id;
    }
}

Date Activity::date() const {
    if (const Build* build = this->build()) return build->createdOn;
    return std::get<Deployment>(value_).createdOn;
}

Url Activity::dashboardURL(const Worker& worker) const {
    Url page = worker.dashboardURL();
    if (const Build* build = this->build())
        return page.appendingPath("builds").appendingPathSegment(build->id);
    return page.appendingPath("deployments");
}

}  // namespace tolvik

std::size_t std::hash<tolvik::Activity>::operator()(const tolvik::Activity& activity) const noexcept {
    std::size_t seed = 0;
    // The case index goes in first, so the hash reflects which case is held, in line with
    // activities of different cases being unequal.
    tolvik::hashCombineValue(seed, activity.value_.index());
    if (const auto* build = activity.build()) {
        tolvik::hashCombineValue(seed, *build);
    } else {
        tolvik::hashCombineValue(seed, *activity.deployment());
    }
    return seed;
}
