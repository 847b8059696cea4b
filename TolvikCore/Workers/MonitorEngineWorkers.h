#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "TolvikCore/Workers/Build.h"
#include "TolvikCore/Workers/Worker.h"

namespace tolvik {

// The requests a Workers refresh sends before it asks the budget again, for
// the scheduler to ask of the budget first (`known`: the account's stored
// list, null before its first refresh).
int workersRefreshCost(const std::vector<Worker>* known, bool full);
// Whether a Worker whose script did not change may be kept as it is: its
// newest known Build is the tag's latest Build in the same status (both
// absent counts). Always true without latest-builds data.
bool canReuse(const Worker& worker, const std::optional<std::string>& tag,
              const std::optional<std::map<std::string, Build>>& latestBuilds);

}  // namespace tolvik
