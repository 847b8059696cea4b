#include "TolvikCore/Workers/ScriptRecord.h"

#include "TolvikCore/Workers/RecordDates.h"

namespace tolvik {

void from_json(const Json& json, ScriptRecord& record) {
    requireObject(json, "");
    ScriptRecord read;
    read.id = requiredMember<std::string>(json, "id");
    read.tag = optionalMember<std::string>(json, "tag");
    read.modifiedOn = record_dates::optionalDate(json, "modifiedOn");
    record = std::move(read);
}

}  // namespace tolvik
