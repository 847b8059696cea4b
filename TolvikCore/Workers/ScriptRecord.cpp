/*
 * Reads script records in two ways that are meant to agree: from_json takes one converted object
 * and names the fault it finds, while readFromText walks the raw array and throws a plain
 * Unreadable.
 */
#include "TolvikCore/Workers/ScriptRecord.h"

#include "TolvikCore/Cloudflare/SnakeCaseKeys.h"
#include "TolvikCore/Workers/RecordDates.h"

namespace tolvik {

void from_json(const Json& json, ScriptRecord& record) {
    requireObject(json, "");
    // Filled apart and moved over at the end, so a throw halfway leaves the caller's `record` as
    // it was.
    ScriptRecord read;
    read.id = requiredMember<std::string>(json, "id");
    refuseRepairedIdentifier(read.id, "id");
    read.tag = optionalMember<std::string>(json, "tag");
    if (read.tag) refuseRepairedIdentifier(*read.tag, "tag");
    read.modifiedOn = record_dates::optionalDate(json, "modifiedOn");
    record = std::move(read);
}

void readFromText(JsonReader& reader, std::vector<ScriptRecord>& scripts) {
    reader.beginArray();
    while (reader.nextElement()) {
        ScriptRecord& record = scripts.emplace_back();
        bool hasID = false;
        readFields(reader, {"id", "tag", "modifiedOn"}, [&](int field) {
            // The numbers are positions in the key list above: 0 is "id", 1 is "tag", and the
            // default is "modifiedOn". Change the list and the cases together.
            switch (field) {
                case 0:
                    record.id = reader.readString();
                    hasID = true;
                    break;
                case 1:
                    record.tag = reader.readString();
                    break;
                default:
                    record.modifiedOn = record_dates::readDate(reader);
                    break;
            }
        });
        // Required, and null counts as missing.
        if (!hasID) throw JsonReader::Unreadable{};
    }
}

}  // namespace tolvik
