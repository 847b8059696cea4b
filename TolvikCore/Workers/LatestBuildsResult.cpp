#include "TolvikCore/Workers/LatestBuildsResult.h"

#include "TolvikCore/Cloudflare/SnakeCaseKeys.h"

namespace tolvik {

void from_json(const Json& json, LatestBuildsResult& result) {
    requireObject(json, "");
    result.builds = optionalMember<std::map<std::string, BuildRecord>>(json, "builds")
                        .value_or(std::map<std::string, BuildRecord>{});
}

void readFromText(JsonReader& reader, LatestBuildsResult& result) {
    readFields(reader, {"builds"}, [&](int) {
        reader.beginObject();
        std::string_view tag;
        while (reader.nextMember(tag)) {
            // The general path converts the tags like every key; tags are
            // hexadecimal, so one with an underscore is left to it.
            if (tag.find('_') != std::string_view::npos) throw JsonReader::Unreadable{};
            auto [entry, added] = result.builds.try_emplace(std::string(tag));
            if (!added) throw JsonReader::Unreadable{};
            readFromText(reader, entry->second);
        }
    });
}

}  // namespace tolvik
