#pragma once

#include <optional>
#include <string>
#include <vector>

#include "TolvikCore/Support/Date.h"
#include "TolvikCore/Support/Json.h"
#include "TolvikCore/Support/JsonReader.h"

namespace tolvik {

// One element of the "result" array of an account's scripts list. Decoded only,
// after the client turned the snake_case keys into camelCase ("modified_on" ->
// "modifiedOn"); unknown keys are ignored. One that cannot be read is left
// out of the list.
struct ScriptRecord {
    static constexpr bool leftOutWhenUnreadable = true;
    static constexpr const char* idKey = "id";
    std::string id;  // the script's name
    // The external script id of the builds endpoints.
    std::optional<std::string> tag{};
    std::optional<Date> modifiedOn{};

    bool operator==(const ScriptRecord&) const = default;
};

// A missing or null "id", a value of the wrong JSON type (also under an optional
// key), an unreadable date or a repaired id or tag (refuseRepairedIdentifier)
// throws DecodingError.
void from_json(const Json& json, ScriptRecord& record);

// A scripts list ("result") straight from the answer's text: the records
// from_json reads from the converted document, or JsonReader::Unreadable.
void readFromText(JsonReader& reader, std::vector<ScriptRecord>& scripts);

}  // namespace tolvik
