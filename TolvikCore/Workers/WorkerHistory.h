#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "TolvikCore/Support/Date.h"
#include "TolvikCore/Support/Json.h"
#include "TolvikCore/Workers/Activity.h"
#include "TolvikCore/Workers/Build.h"
#include "TolvikCore/Workers/Deployment.h"

namespace tolvik {

// How long after a succeeded Build stopped a Deployment still counts as the
// one that Build made: Workers Builds deploys at the end of its run, and the
// deployment shows up a little after the Build reports its stop.
inline constexpr double deploymentClaimWindow = 120;
// How long before a Build's end its own deployment may be made: the deploy is
// the last step of a Build, and Cloudflare records it a few seconds before the
// Build reports its stop. A deployment made earlier in a long Build is someone
// else's (a rollback, a deploy from a laptop) and news of its own.
inline constexpr double deploymentLeadBeforeBuildEnd = 120;

// Whether a Build can have made the deployment: Workers Builds deploys with
// Wrangler. A source Cloudflare names that we do not know may be a new name
// for it; the dashboard, the API, Terraform and rollbacks never are a Build.
bool canBeMadeByBuild(const Deployment::Source& source);

// One script's history as merged from its Deployments and Builds.
struct MergedHistory {
    // Newest first by Activity::date, at most Worker::historyLimit entries.
    std::vector<Activity> history;
    // Deployments left out because a Build still building may have made them
    // (Worker::heldDeployments).
    std::vector<Deployment> held;
};

// One script's Deployments and Builds as its history. A Deployment that a
// Build made is left out and only the Build is listed, so one push is listed
// (and announced) once. A Build claims a Deployment that canBeMadeByBuild,
// created no earlier than the Build's start (its creation when it has none)
// and no earlier than deploymentLeadBeforeBuildEnd seconds before its end:
// - succeeded: up to deploymentClaimWindow seconds after its stop (bounds
//   included);
// - building: its end is still to come, so `readAt` (when the Builds were
//   read) stands for it; such a Deployment is held, and the next merge with
//   newer Builds lists it once the Build has run on past the lead, or ended
//   other than succeeded.
// Queued, failed, cancelled and skipped Builds claim nothing. Entries with the same
// date keep Builds before Deployments, each in input order. Pure; no order of
// the inputs is assumed.
// Entries dated before `floor` are not listed (see ReadList).
MergedHistory mergeHistory(const std::vector<Deployment>& deployments, const std::vector<Build>& builds,
                           Date readAt, std::optional<Date> floor = std::nullopt);

struct Worker;

// What an answer's list left out as unreadable (DecodingNotes::leftOutRecords).
struct ListGaps {
    // The ids of the left-out records that could be read.
    std::set<std::string> ids;
    // Whether a record whose id could not be read was left out.
    bool withoutID = false;

    bool any() const { return withoutID || !ids.empty(); }
    static ListGaps of(const DecodingNotes& notes);
    bool operator==(const ListGaps&) const = default;
};

// A script's Deployments or Builds as one answer listed them (the records it
// could read), with what it left out.
template <class T>
struct ReadList {
    std::vector<T> records;
    ListGaps gaps;
};

// A script's history from freshly read lists, against `known`, the Worker as
// last read (null for a script not seen before). A record left out is no
// record gone, and the room it leaves in the window is no room for older
// news:
// - a list whose every record was left out stands for what `known` showed of
//   it (its last good list);
// - a left-out record whose id `known` shows stands in as last read;
// - a list that left any out counts as whole: the history reaches below
//   neither its oldest readable record nor, when `known` showed a full
//   history, the oldest entry `known` showed.
MergedHistory mergeReadHistory(ReadList<Deployment> deployments, ReadList<Build> builds, const Worker* known,
                               Date readAt);

}  // namespace tolvik
