#include "TolvikCore/Workers/LatestBuildsResult.h"

namespace tolvik {

void from_json(const Json& json, LatestBuildsResult& result) {
    requireObject(json, "");
    result.builds = optionalMember<std::map<std::string, BuildRecord>>(json, "builds")
                        .value_or(std::map<std::string, BuildRecord>{});
}

}  // namespace tolvik
