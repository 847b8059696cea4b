#pragma once

#include <cstddef>
#include <set>
#include <string>

#include "TolvikCore/Usage/UsageService.h"
#include "TolvikCore/Usage/WorkersPlan.h"

namespace tolvik {

// The most requests MonitorEngine::fetchServiceUsage sends with these
// arguments: every analytics query twice (the account-budget retry), the
// extras once, and one Builds list per tag for the build minutes.
int serviceUsageRequests(UsageService service, WorkersPlan plan, std::size_t buildScriptTags,
                         const std::set<std::string>& hiddenUsageIDs);

}  // namespace tolvik
