/*
 * Decodes build records in two ways: from a JSON tree already parsed, and straight from text
 * through a JsonReader. The tree path looks each key up by name and hands over a record only once
 * it is complete. The text path takes fields as they come, writes them directly into the caller's
 * record and checks for the required ones at the end. Both insist on buildUuid and createdOn and
 * leave the other fields absent when their keys are.
 */
#include "TolvikCore/Workers/BuildRecord.h"

#include "TolvikCore/Cloudflare/SnakeCaseKeys.h"
#include "TolvikCore/Workers/RecordDates.h"

namespace tolvik {

void from_json(const Json& json, BuildRecord::TriggerMetadata& metadata) {
    requireObject(json, "");
    metadata.branch = optionalMember<std::string>(json, "branch");
    metadata.commitHash = optionalMember<std::string>(json, "commitHash");
    metadata.commitMessage = optionalMember<std::string>(json, "commitMessage");
    metadata.author = optionalMember<std::string>(json, "author");
}

void from_json(const Json& json, BuildRecord::Trigger& trigger) {
    requireObject(json, "");
    trigger.externalScriptId = optionalMember<std::string>(json, "externalScriptId");
    // An absent identifier is accepted; only one that is there gets checked.
    if (trigger.externalScriptId) refuseRepairedIdentifier(*trigger.externalScriptId, "externalScriptId");
}

void from_json(const Json& json, BuildRecord& record) {
    requireObject(json, "");
    // Decoded into a local first, so a missing required key or a bad value throws before the
    // caller's record is touched.
    BuildRecord read;
    read.buildUuid = requiredMember<std::string>(json, "buildUuid");
    refuseRepairedIdentifier(read.buildUuid, "buildUuid");
    read.status = optionalMember<std::string>(json, "status");
    read.buildOutcome = optionalMember<std::string>(json, "buildOutcome");
    read.createdOn = record_dates::requiredDate(json, "createdOn");
    read.initializingOn = record_dates::optionalDate(json, "initializingOn");
    read.runningOn = record_dates::optionalDate(json, "runningOn");
    read.stoppedOn = record_dates::optionalDate(json, "stoppedOn");
    read.buildTriggerMetadata = optionalMember<BuildRecord::TriggerMetadata>(json, "buildTriggerMetadata");
    read.trigger = optionalMember<BuildRecord::Trigger>(json, "trigger");
    record = std::move(read);
}

namespace {

// Returns an optional that always holds a value, so an empty string in the text reads as present,
// not as absent.
std::optional<std::string> readText(JsonReader& reader) {
    return std::string(reader.readString());
}

}  // namespace

// When this throws, the record may be partly filled, so a caller must not use it then.
void readFromText(JsonReader& reader, BuildRecord& record) {
    // One entry per name in the list below. They are looked at only after the last field, so the
    // order of keys in the text does not matter.
    bool present[9] = {};
    readFields(
        reader,
        {"buildUuid", "status", "buildOutcome", "createdOn", "initializingOn", "runningOn", "stoppedOn",
         "buildTriggerMetadata", "trigger"},
        [&](int field) {
            present[field] = true;
            // The case numbers are positions in the name list above: "createdOn" is the fourth
            // name, hence case 3. Reordering or inserting a name means renumbering the cases, the
            // size of present and the final check together.
            switch (field) {
                case 0:
                    record.buildUuid = reader.readString();
                    break;
                case 1:
                    record.status = readText(reader);
                    break;
                case 2:
                    record.buildOutcome = readText(reader);
                    break;
                case 3:
                    record.createdOn = record_dates::readDate(reader);
                    break;
                case 4:
                    record.initializingOn = record_dates::readDate(reader);
                    break;
                case 5:
                    record.runningOn = record_dates::readDate(reader);
                    break;
                case 6:
                    record.stoppedOn = record_dates::readDate(reader);
                    break;
                case 7: {
                    // Given a value: clang 14 finds the nested type not yet
                    // default-constructible here.
                    auto& metadata = record.buildTriggerMetadata.emplace(BuildRecord::TriggerMetadata());
                    // Same order as the names in the next call, since the index picks the target:
                    // "commitMessage" is name 2 and goes to texts[2].
                    std::optional<std::string>* const texts[] = {&metadata.branch, &metadata.commitHash,
                                                                 &metadata.commitMessage, &metadata.author};
                    readFields(reader, {"branch", "commitHash", "commitMessage", "author"},
                               [&](int text) { *texts[text] = readText(reader); });
                    break;
                }
                // Takes index 8, "trigger". A name added to the list without its own case would
                // land here too.
                default: {
                    // Created before its members are read, so an object without externalScriptId
                    // still gives a trigger that is present but empty.
                    auto& trigger = record.trigger.emplace(BuildRecord::Trigger());
                    readFields(reader, {"externalScriptId"},
                               [&](int) { trigger.externalScriptId = readText(reader); });
                    break;
                }
            }
        });
    // Required, and null counts as missing.
    if (!present[0] || !present[3]) throw JsonReader::Unreadable{};
}

void readFromText(JsonReader& reader, std::vector<BuildRecord>& records) {
    // Each element is added to the vector before it is read, so a throw leaves the earlier records
    // and a partly read last one behind. Records already in the vector are kept, and the new ones
    // follow them.
    reader.beginArray();
    while (reader.nextElement()) readFromText(reader, records.emplace_back());
}

}  // namespace tolvik
