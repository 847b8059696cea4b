#pragma once

#include <optional>
#include <string>

#include "TolvikCore/Support/Date.h"
#include "TolvikCore/Support/Json.h"

namespace tolvik {

// One deployment of a script, as the deployments request delivers it (keys
// already camelCase). Decoded only; one that cannot be read is left out of
// the list.
struct DeploymentRecord {
    static constexpr bool leftOutWhenUnreadable = true;
    static constexpr const char* idKey = "id";
    // The free-form annotations object; only the message and the trigger are read.
    struct Annotations {
        // Key "workers/message": no underscore, so the key conversion leaves it alone.
        std::optional<std::string> message{};
        // Key "workers/triggered_by" ("upload", "rollback", ...), which the key
        // conversion turns into "workers/triggeredBy". A rollback keeps the
        // source of whoever asked for it ("dash", "wrangler"), so only this
        // says that it was one.
        std::optional<std::string> triggeredBy{};
        bool operator==(const Annotations&) const = default;
    };

    std::string id;
    Date createdOn;
    std::optional<std::string> source{};  // free text
    std::optional<std::string> authorEmail{};
    std::optional<Annotations> annotations{};

    bool operator==(const DeploymentRecord&) const = default;
};

// Missing or null "id" or "createdOn", a wrong JSON type anywhere ("annotations"
// holding a text, say) or an unreadable date throws DecodingError.
void from_json(const Json& json, DeploymentRecord::Annotations& annotations);
void from_json(const Json& json, DeploymentRecord& record);

}  // namespace tolvik
