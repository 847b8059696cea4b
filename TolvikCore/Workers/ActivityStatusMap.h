#pragma once

#include <map>
#include <string>
#include <vector>

#include "TolvikCore/Workers/Activity.h"
#include "TolvikCore/Workers/Worker.h"

namespace tolvik {

// Activity id -> status word: what the change detection remembers of an
// account between two passes.
using ActivityStatusMap = std::map<std::string, std::string>;

// The word remembered for an activity: the Build's status case name
// ("queued" … "skipped"), "deployed" for every Deployment.
std::string statusWord(const Activity& activity);

// One entry per activity of the Workers' histories, walked in list order and
// each history front to back; a repeated id keeps its later word.
ActivityStatusMap activityStatusMap(const std::vector<Worker>& workers);

// activityStatusMap(workers) == map, without building the map: a poll that
// changed nothing is told so at the cost of one look-up per activity. False
// also when an id repeats in the histories.
bool matchesStatusMap(const std::vector<Worker>& workers, const ActivityStatusMap& map);

}  // namespace tolvik
