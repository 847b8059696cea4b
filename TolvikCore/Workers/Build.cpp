/*
 * Translates Cloudflare's build records into Build values and answers questions about their state
 * and run time. fromRecord copies the record's fields and leaves the status to statusOf, which
 * folds two texts, state and outcome, into one value. isInProgress and duration then work from
 * that value and the dates alone, without the record.
 */
#include "TolvikCore/Workers/Build.h"

#include "TolvikCore/Support/Hashing.h"
#include "TolvikCore/Workers/BuildRecord.h"

namespace tolvik {

namespace {

Build::Status statusOf(const BuildRecord& record) {
    if (!record.status) return Build::Status::queued;
    const std::string& status = *record.status;
    // The outcome counts only once the build has stopped; in any other state it is ignored, so
    // "running" with an outcome is still building.
    if (status == "stopped") {
        if (record.buildOutcome == "success") return Build::Status::succeeded;
        if (record.buildOutcome == "fail" || record.buildOutcome == "terminated")
            return Build::Status::failed;
        if (record.buildOutcome == "skipped") return Build::Status::skipped;
        return Build::Status::cancelled;
    }
    if (status == "initializing" || status == "running") return Build::Status::building;
    return Build::Status::queued;
}

}  // namespace

Build Build::fromRecord(const BuildRecord& record) {
    Build build;
    build.id = record.buildUuid;
    build.status = statusOf(record);
    build.createdOn = record.createdOn;
    // The running time is preferred; the time of initializing stands in until there is one. A
    // build's start can therefore move later between two reads, which shortens its measured
    // duration.
    build.startedOn = record.runningOn ? record.runningOn : record.initializingOn;
    build.stoppedOn = record.stoppedOn;
    // Without trigger metadata the branch, commit and author fields keep their absent defaults.
    if (const auto& metadata = record.buildTriggerMetadata) {
        build.branch = metadata->branch;
        build.commitHash = metadata->commitHash;
        build.commitMessage = metadata->commitMessage;
        build.author = metadata->author;
    }
    return build;
}

std::optional<double> Build::duration(Date now) const {
    std::optional<Date> start = startedOn;
    // A build created 42 seconds ago and still queued thus reports 42. Once it has finished, its
    // creation time no longer stands in for a missing start.
    if (!start && isInProgress(status)) start = createdOn;
    if (!start) return std::nullopt;
    Date end = stoppedOn.value_or(now);
    return end - *start;
}

bool isInProgress(Build::Status status) {
    return status == Build::Status::queued || status == Build::Status::building;
}

// These words are remembered between passes and compared as text by activityNotice, so renaming
// one would make older remembered words stop matching.
std::string_view caseName(Build::Status status) {
    switch (status) {
        case Build::Status::queued:
            return "queued";
        case Build::Status::building:
            return "building";
        case Build::Status::succeeded:
            return "succeeded";
        case Build::Status::failed:
            return "failed";
        case Build::Status::cancelled:
            return "cancelled";
        case Build::Status::skipped:
            return "skipped";
    }
    return "queued";
}

}  // namespace tolvik

// Mixes in the same fields that the defaulted equality compares, so equal builds get equal hashes.
std::size_t std::hash<tolvik::Build>::operator()(const tolvik::Build& build) const noexcept {
    std::size_t seed = 0;
    tolvik::hashCombineValue(seed, build.id);
    tolvik::hashCombineValue(seed, build.status);
    tolvik::hashCombineValue(seed, build.createdOn);
    tolvik::hashCombineValue(seed, build.startedOn);
    tolvik::hashCombineValue(seed, build.stoppedOn);
    tolvik::hashCombineValue(seed, build.branch);
    tolvik::hashCombineValue(seed, build.commitHash);
    tolvik::hashCombineValue(seed, build.commitMessage);
    tolvik::hashCombineValue(seed, build.author);
    return seed;
}
