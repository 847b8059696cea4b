/*
 * Records the status word of each activity in the Workers' histories and checks such a record
 * against newer histories. Both functions walk the histories the same way and take their words
 * from statusWordView, so a map that was just built matches its own source unless an id repeats.
 */
#include "TolvikCore/Workers/ActivityStatusMap.h"

#include <algorithm>
#include <string_view>

namespace tolvik {

namespace {

std::string_view statusWordView(const Activity& activity) {
    if (const Build* build = activity.build()) return caseName(build->status);
    return "deployed";
}

}  // namespace

std::string statusWord(const Activity& activity) {
    return std::string(statusWordView(activity));
}

bool matchesStatusMap(const std::vector<Worker>& workers, const ActivityStatusMap& map) {
    std::vector<const std::string*> matched;
    matched.reserve(map.size());
    // One buffer serves the whole walk; writeID replaces its content each time.
    std::string id;
    for (const auto& worker : workers) {
        for (const auto& activity : worker.history) {
            // Every entry is already used up, so a further activity is either new or a repeat.
            if (matched.size() == map.size()) return false;
            activity.writeID(id);
            auto entry = map.find(id);
            if (entry == map.end() || entry->second != statusWordView(activity)) return false;
            // The address of the key stands for the entry, which avoids copying ids; it stays
            // valid because the map is not changed here.
            matched.push_back(&entry->first);
        }
    }
    if (matched.size() != map.size()) return false;
    // Every entry is matched once unless an id repeated (and left another unmatched).
    std::sort(matched.begin(), matched.end());
    // With entries A and B and activities A, A, the counts agree at two, but the same address
    // appears twice, so the result is false.
    return std::adjacent_find(matched.begin(), matched.end()) == matched.end();
}

ActivityStatusMap activityStatusMap(const std::vector<Worker>& workers) {
    ActivityStatusMap map;
    for (const auto& worker : workers) {
        for (const auto& activity : worker.history) map.insert_or_assign(activity.id(), statusWord(activity));
    }
    return map;
}

}  // namespace tolvik
