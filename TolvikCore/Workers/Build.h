#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "TolvikCore/Support/Date.h"

namespace tolvik {

struct BuildRecord;

// One run of Cloudflare's Workers build service for a script.
struct Build {
    // skipped: Cloudflare stopped it before it ran because the push changed
    // none of the Worker's watched paths. Drawn like cancelled, but it is
    // neither news nor a failure.
    enum class Status { queued, building, succeeded, failed, cancelled, skipped };

    std::string id;  // the build's UUID as Cloudflare gives it
    Status status = Status::queued;
    Date createdOn;                       // when it was created (queued)
    std::optional<Date> startedOn{};      // when it began to run
    std::optional<Date> stoppedOn{};      // when it stopped
    std::optional<std::string> branch{};  // of the commit that triggered it
    std::optional<std::string> commitHash{};
    std::optional<std::string> commitMessage{};  // the full message
    std::optional<std::string> author{};

    // Cloudflare's state and outcome texts, compared exactly: "stopped" with
    // "success" succeeded, with "fail" or "terminated" failed, with "skipped"
    // skipped, with anything else (or none) cancelled; "initializing" and
    // "running" building; no status or any other text queued.
    static Build fromRecord(const BuildRecord& record);

    // How long the build ran or has been running. A queued or building build
    // without a start counts from its creation, so a waiting build reports its
    // wait; a finished one that never reported a start has none. The end is
    // stoppedOn when present, else `now`. Not clamped: a stop before the start
    // gives a negative number.
    std::optional<double> duration(Date now) const;

    bool operator==(const Build&) const = default;
};

// True for queued and building.
bool isInProgress(Build::Status status);

// The case name ("queued", "building", "succeeded", "failed", "cancelled",
// "skipped"): the status word of remembered states and tool results.
std::string_view caseName(Build::Status status);

}  // namespace tolvik

template <>
struct std::hash<tolvik::Build> {
    std::size_t operator()(const tolvik::Build& build) const noexcept;
};
