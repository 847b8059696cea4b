#include "TolvikCore/Workers/BuildRecord.h"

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
}

void from_json(const Json& json, BuildRecord& record) {
    requireObject(json, "");
    BuildRecord read;
    read.buildUuid = requiredMember<std::string>(json, "buildUuid");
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

}  // namespace tolvik
