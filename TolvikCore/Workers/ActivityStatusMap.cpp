#include "TolvikCore/Workers/ActivityStatusMap.h"

namespace tolvik {

std::string statusWord(const Activity& activity) {
    if (const Build* build = activity.build()) return std::string(caseName(build->status));
    return "deployed";
}

ActivityStatusMap activityStatusMap(const std::vector<Worker>& workers) {
    ActivityStatusMap map;
    for (const auto& worker : workers) {
        for (const auto& activity : worker.history) map.insert_or_assign(activity.id(), statusWord(activity));
    }
    return map;
}

}  // namespace tolvik
