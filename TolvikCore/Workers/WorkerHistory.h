#pragma once

#include <vector>

#include "TolvikCore/Workers/Activity.h"
#include "TolvikCore/Workers/Build.h"
#include "TolvikCore/Workers/Deployment.h"

namespace tolvik {

// How long after a succeeded Build stopped a Deployment still counts as the
// one that Build made: Workers Builds deploys at the end of its run, and the
// deployment shows up a little after the Build reports its stop.
inline constexpr double deploymentClaimWindow = 120;

// One script's Deployments and Builds as its history: newest first by
// Activity::date, at most Worker::historyLimit entries. A Deployment created
// from a succeeded Build's start up to deploymentClaimWindow seconds after its
// stop (both bounds included), or since the start of a Build still building,
// belongs to that Build and is left out, so one push is listed (and
// announced) once. Entries with the same date keep Builds before
// Deployments, each in input order. Pure; no order of the inputs is assumed.
std::vector<Activity> mergeHistory(const std::vector<Deployment>& deployments,
                                   const std::vector<Build>& builds);

}  // namespace tolvik
