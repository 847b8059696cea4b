#pragma once

#include <optional>
#include <string>
#include <vector>

#include "TolvikCore/Workers/BuildLogLine.h"

namespace tolvik {

// One Build's log as the engine's Build Log cache keeps it.
struct CachedBuildLog {
    // Every line read so far, oldest first.
    std::vector<BuildLogLine> lines;
    // The cursor to send for the lines after `lines`; absent while no page
    // has returned one.
    std::optional<std::string> cursor;
    // Final: returned without asking Cloudflare again.
    bool isComplete = false;
    bool operator==(const CachedBuildLog&) const = default;
};

}  // namespace tolvik
