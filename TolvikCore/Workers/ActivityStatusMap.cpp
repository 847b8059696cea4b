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
    std::size_t count = 0;
    for (const auto& worker : workers) count += worker.history.size();
    if (count != map.size()) return false;

    // The keys are "build-<id>" and "deployment-<id>", ordered as text: every
    // Build before every Deployment ('b' < 'd'), each case by its id. The
    // activities sorted the same way meet the entries in one walk through the
    // map, with no id written out and no descent through the tree per activity
    // (a poll comes to these nodes long after they left the cache).
    struct Key {
        bool deployment;
        std::string_view id;
        std::string_view word;
    };
    std::vector<Key> keys;
    keys.reserve(count);
    for (const auto& worker : workers) {
        for (const auto& activity : worker.history) {
            if (const Build* build = activity.build()) {
                keys.push_back({false, build->id, caseName(build->status)});
            } else {
                keys.push_back({true, activity.deployment()->id, statusWordView(activity)});
            }
        }
    }
    std::sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) {
        return a.deployment != b.deployment ? b.deployment : a.id < b.id;
    });

    // A repeated id sorts next to itself, where the map's keys, all distinct,
    // cannot match it twice.
    auto entry = map.begin();
    for (const auto& key : keys) {
        const std::string_view prefix = key.deployment ? "deployment-" : "build-";
        const std::string_view name = entry->first;
        if (name.size() != prefix.size() + key.id.size() || !name.starts_with(prefix) ||
            name.substr(prefix.size()) != key.id || entry->second != key.word)
            return false;
        ++entry;
    }
    return true;
}

ActivityStatusMap activityStatusMap(const std::vector<Worker>& workers) {
    ActivityStatusMap map;
    for (const auto& worker : workers) {
        for (const auto& activity : worker.history) map.insert_or_assign(activity.id(), statusWord(activity));
    }
    return map;
}

}  // namespace tolvik
