/*
 * Merges a script's Deployments and Builds into one history. mergeReadHistory first patches lists
 * that have gaps with what the last known Worker showed and works out a floor date. mergeHistory
 * then drops or holds the Deployments a Build accounts for, applies the floor, sorts and cuts to
 * the limit. Nothing is stored between calls: earlier state comes in only through `known`, and the
 * reading time through `readAt`.
 */
#include "TolvikCore/Workers/WorkerHistory.h"

#include <algorithm>
#include <cstddef>

#include "TolvikCore/Workers/Worker.h"

namespace tolvik {

namespace {

// What becomes of a Deployment in mergeHistory: none lists it as its own entry, made drops it in
// favour of the Build, held sets it aside in MergedHistory::held.
enum class Claim { none, made, held };

// Judges one Build against one Deployment. For a Build that started at second 0 and succeeded at
// second 600, a Wrangler deployment at 470 is none (before 600 - 120), one at 480 or 720 is made,
// and one at 721 is none. For a Build of 60 seconds the start is the lower bound, not -60.
Claim claim(const Build& build, const Deployment& deployment, Date readAt) {
    if (!canBeMadeByBuild(deployment.source)) return Claim::none;
    const Date at = deployment.createdOn;
    if (at < build.startedOn.value_or(build.createdOn)) return Claim::none;
    switch (build.status) {
        case Build::Status::building:
            // With readAt at second 600, a deployment at 500 is held and one at 470 is not. The
            // real stop is taken to come no earlier than readAt, so a deployment too old now would
            // be too old for that stop as well.
            return at >= readAt - deploymentLeadBeforeBuildEnd ? Claim::held : Claim::none;
        case Build::Status::succeeded:
            // Without a stop there is no end to measure the window from.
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

// The held Deployments are in no history entry, so they are added here; otherwise a left-out
// record that was being held could not be filled in.
std::vector<Deployment> knownDeployments(const Worker& worker) {
    std::vector<Deployment> known = worker.heldDeployments;
    for (const auto& activity : worker.history) {
        if (const Deployment* deployment = activity.deployment()) known.push_back(*deployment);
    }
    return known;
}

std::vector<Build> knownBuilds(const Worker& worker) {
    std::vector<Build> known;
    for (const auto& activity : worker.history) {
        if (const Build* build = activity.build()) known.push_back(*build);
    }
    return known;
}

// Fills in what `read` left out from `known` and raises `floor` to where the
// list stops counting; see mergeReadHistory.
template <class T>
void fillGaps(ReadList<T>& read, const std::vector<T>& known, std::optional<Date>& floor) {
    // A complete list stays as it is: a known record it lacks is really gone.
    if (!read.gaps.any()) return;
    // No readable record means no oldest date, so this list leaves the floor alone.
    if (read.records.empty()) {
        read.records = known;
        return;
    }
    Date oldest = read.records.front().createdOn;
    for (const auto& record : read.records) oldest = std::min(oldest, record.createdOn);
    // The later of the two lists' dates wins: 200 from the Deployments and 350 from the Builds
    // give 350.
    floor = floor ? std::max(*floor, oldest) : oldest;
    for (const auto& record : known) {
        const bool listed = std::any_of(read.records.begin(), read.records.end(),
                                        [&](const T& candidate) { return candidate.id == record.id; });
        // Only an id the answer reported as left out is filled in. A known record that is absent
        // without such a report stays out, even when some record was left out without an id.
        if (!listed && read.gaps.ids.contains(record.id)) read.records.push_back(record);
    }
}

}  // namespace

ListGaps ListGaps::of(const DecodingNotes& notes) {
    ListGaps gaps;
    for (const auto& record : notes.leftOutRecords) {
        if (record.id) {
            gaps.ids.insert(*record.id);
        } else {
            gaps.withoutID = true;
        }
    }
    return gaps;
}

MergedHistory mergeReadHistory(ReadList<Deployment> deployments, ReadList<Build> builds, const Worker* known,
                               Date readAt) {
    std::optional<Date> floor;
    // An empty Worker stands in for a script not seen before, so nothing is filled in and the
    // history size check below fails.
    static const Worker none;
    const Worker& last = known ? *known : none;
    fillGaps(deployments, knownDeployments(last), floor);
    fillGaps(builds, knownBuilds(last), floor);
    // A full history may have been cut at the limit, so anything older than its last entry could
    // be old news coming back. A shorter one sets no such bound.
    if ((deployments.gaps.any() || builds.gaps.any()) &&
        last.history.size() >= static_cast<std::size_t>(Worker::historyLimit)) {
        const Date bottom = last.history.back().date();
        floor = floor ? std::max(*floor, bottom) : bottom;
    }
    return mergeHistory(deployments.records, builds.records, readAt, floor);
}

bool canBeMadeByBuild(const Deployment::Source& source) {
    using Kind = Deployment::Source::Kind;
    return source.kind() == Kind::wrangler || source.kind() == Kind::other;
}

// Claims are judged against every Build passed in, before the floor and the limit apply, so a
// Build too old to be listed still hides the Deployment it made.
MergedHistory mergeHistory(const std::vector<Deployment>& deployments, const std::vector<Build>& builds,
                           Date readAt, std::optional<Date> floor) {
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
    if (floor) std::erase_if(entries, [&](const Activity& entry) { return entry.date() < *floor; });
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Activity& a, const Activity& b) { return a.date() > b.date(); });
    // Cut only after sorting, so the oldest entries go: of 12, the first 10 stay.
    if (entries.size() > static_cast<std::size_t>(Worker::historyLimit)) {
        entries.erase(entries.begin() + Worker::historyLimit, entries.end());
    }
    return merged;
}

}  // namespace tolvik
