#pragma once

#include <optional>
#include <string>
#include <vector>

#include "TolvikCore/Support/Date.h"
#include "TolvikCore/Support/Json.h"
#include "TolvikCore/Support/JsonReader.h"

namespace tolvik {

// One Build as the builds endpoints deliver it (keys already camelCase): an
// element of a script's builds list or a value of the latest-builds map.
// Decoded only; Build::fromRecord turns it into a Build. One that cannot be
// read (Cloudflare's schema lets even "created_on" be absent) is left out of
// its list or map, so it costs no other Build of the answer.
struct BuildRecord {
    static constexpr bool leftOutWhenUnreadable = true;
    static constexpr const char* idKey = "buildUuid";
    // The commit that triggered the build.
    struct TriggerMetadata {
        std::optional<std::string> branch{};
        std::optional<std::string> commitHash{};
        std::optional<std::string> commitMessage{};
        std::optional<std::string> author{};
        bool operator==(const TriggerMetadata&) const = default;
    };

    // The trigger's settings.
    struct Trigger {
        std::optional<std::string> externalScriptId{};
        bool operator==(const Trigger&) const = default;
    };

    std::string buildUuid;
    // Cloudflare's build state ("initializing", "running", "stopped", ...).
    std::optional<std::string> status{};
    // How a stopped build ended ("success", "fail", "terminated", ...).
    std::optional<std::string> buildOutcome{};
    Date createdOn;
    std::optional<Date> initializingOn{};
    std::optional<Date> runningOn{};
    std::optional<Date> stoppedOn{};
    std::optional<TriggerMetadata> buildTriggerMetadata{};
    std::optional<Trigger> trigger{};

    bool operator==(const BuildRecord&) const = default;
};

// Missing or null "buildUuid" or "createdOn", a wrong JSON type anywhere (also
// under an optional key), an unreadable date, or a repaired "buildUuid" (the
// Build Log's path) or trigger script id (which names the Worker a latest
// Build is of) throws DecodingError.
void from_json(const Json& json, BuildRecord::TriggerMetadata& metadata);
void from_json(const Json& json, BuildRecord::Trigger& trigger);
void from_json(const Json& json, BuildRecord& record);

// The same records straight from an answer's text (a Worker's builds list, a
// value of the latest-builds map): what from_json reads from the converted
// document, or JsonReader::Unreadable.
void readFromText(JsonReader& reader, BuildRecord& record);
void readFromText(JsonReader& reader, std::vector<BuildRecord>& records);

}  // namespace tolvik
