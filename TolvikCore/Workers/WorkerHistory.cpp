#include "TolvikCore/Workers/WorkerHistory.h"

#include <algorithm>
#include <cstddef>

#include "TolvikCore/Workers/Worker.h"

namespace tolvik {

namespace {

enum class Claim { none, made, held };

Claim claim(const Build& build, const Deployment& deployment, Date readAt) {
    if (!canBeMadeByBuild(deployment.source)) return Claim::none;
    const Date at = deployment.createdOn;
    if (at < build.startedOn.value_or(build.createdOn)) return Claim::none;
    switch (build.status) {
        case Build::Status::building:
            return at >= readAt - deploymentLeadBeforeBuildEnd ? Claim::held : Claim::none;
        case Build::Status::succeeded:
            if (!build.stoppedOn) return Claim::none;
            if (at < *build.stoppedOn - deploymentLeadBeforeBuildEnd) return Claim::none;
            return at <= *build.stoppedOn + deploymentClaimWindow ? Claim::made : Claim::none;
        case Build::Status::queued:
        case Build::Status::failed:
        case Build::Status::cancelled:
        case Build::Status::skipped:
            return Claim::none;
    }
    return Claim::none;
}

// A Build that made the Deployment wins over one that may still make it.
Claim strongestClaim(const Deployment& deployment, const std::vector<Build>& builds, Date readAt) {
    Claim strongest = Claim::none;
    for (const auto& build : builds) {
        const Claim found = claim(build, deployment, readAt);
        if (found == Claim::made) return found;
        if (found == Claim::held) strongest = found;
    }
    return strongest;
}

}  // namespace

bool canBeMadeByBuild(const Deployment::Source& source) {
    using Kind = Deployment::Source::Kind;
    return source.kind() == Kind::wrangler || source.kind() == Kind::other;
}

MergedHistory mergeHistory(const std::vector<Deployment>& deployments, const std::vector<Build>& builds,
                           Date readAt) {
    MergedHistory merged;
    auto& entries = merged.history;
    entries.reserve(builds.size() + deployments.size());
    for (const auto& build : builds) entries.emplace_back(build);
    for (const auto& deployment : deployments) {
        switch (strongestClaim(deployment, builds, readAt)) {
            case Claim::none:
                entries.emplace_back(deployment);
                break;
            case Claim::held:
                merged.held.push_back(deployment);
                break;
            case Claim::made:
                break;
        }
    }

    // Stable and strictly "later goes first": equal dates keep Builds ahead of
    // Deployments, which readers of the first Build entry rely on.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Activity& a, const Activity& b) { return a.date() > b.date(); });
    if (entries.size() > static_cast<std::size_t>(Worker::historyLimit)) {
        entries.erase(entries.begin() + Worker::historyLimit, entries.end());
    }
    return merged;
}

}  // namespace tolvik
