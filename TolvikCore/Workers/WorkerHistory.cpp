#include "TolvikCore/Workers/WorkerHistory.h"

#include <algorithm>
#include <cstddef>

#include "TolvikCore/Workers/Worker.h"

namespace tolvik {

namespace {

bool claims(const Build& build, const Deployment& deployment) {
    Date start = build.startedOn.value_or(build.createdOn);
    if (deployment.createdOn < start) return false;
    // Cloudflare records a Build's own deployment a few seconds before the
    // Build reports its end. A refresh in that gap sees the deployment next to
    // a Build still building: it is that Build's, not news of its own.
    if (build.status == Build::Status::building) return true;
    if (build.status != Build::Status::succeeded || !build.stoppedOn) return false;
    return deployment.createdOn <= *build.stoppedOn + deploymentClaimWindow;
}

bool isClaimed(const Deployment& deployment, const std::vector<Build>& builds) {
    return std::any_of(builds.begin(), builds.end(),
                       [&](const Build& build) { return claims(build, deployment); });
}

}  // namespace

std::vector<Activity> mergeHistory(const std::vector<Deployment>& deployments,
                                   const std::vector<Build>& builds) {
    std::vector<Activity> entries;
    entries.reserve(builds.size() + deployments.size());
    for (const auto& build : builds) entries.emplace_back(build);
    for (const auto& deployment : deployments) {
        if (!isClaimed(deployment, builds)) entries.emplace_back(deployment);
    }

    // Stable and strictly "later goes first": equal dates keep Builds ahead of
    // Deployments, which readers of the first Build entry rely on.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Activity& a, const Activity& b) { return a.date() > b.date(); });
    if (entries.size() > static_cast<std::size_t>(Worker::historyLimit)) {
        entries.erase(entries.begin() + Worker::historyLimit, entries.end());
    }
    return entries;
}

}  // namespace tolvik
