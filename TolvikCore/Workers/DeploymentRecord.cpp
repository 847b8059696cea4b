/*
 * Reads one deployment from JSON with converted keys; the record's reader reaches the annotations'
 * reader through optionalMember.
 */
#include "TolvikCore/Workers/DeploymentRecord.h"

#include "TolvikCore/Workers/RecordDates.h"

namespace tolvik {

void from_json(const Json& json, DeploymentRecord::Annotations& annotations) {
    requireObject(json, "");
    annotations.message = optionalMember<std::string>(json, "workers/message");
    annotations.triggeredBy = optionalMember<std::string>(json, "workers/triggeredBy");
}

void from_json(const Json& json, DeploymentRecord& record) {
    requireObject(json, "");
    // Filled apart from the caller's record and moved over last, so an exception part-way leaves
    // that record as it was.
    DeploymentRecord read;
    read.id = requiredMember<std::string>(json, "id");
    read.createdOn = record_dates::requiredDate(json, "createdOn");
    read.source = optionalMember<std::string>(json, "source");
    read.authorEmail = optionalMember<std::string>(json, "authorEmail");
    read.annotations = optionalMember<DeploymentRecord::Annotations>(json, "annotations");
    record = std::move(read);
}

}  // namespace tolvik
