#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "TolvikCore/Workers/BuildLogLines.h"

namespace tolvik {

// One Build's log as the engine's Build Log cache keeps it.
struct CachedBuildLog {
    // Every line read so far, oldest first; shared with the follower or the
    // read that stored them.
    BuildLogLines lines;
    // The cursor of the last page that returned one: where the next read
    // continues; absent while no page has returned one.
    std::optional<std::string> cursor;
    // Final: returned without asking Cloudflare again.
    bool isComplete = false;
    // How many of the last lines were read from `cursor`'s position (every
    // line while there is no cursor). Cloudflare gives the last page of a log
    // no cursor of its own, so the next read asks from the same position again
    // and gets these lines once more before any new ones.
    std::size_t linesAfterCursor = 0;
    bool operator==(const CachedBuildLog&) const = default;
};

}  // namespace tolvik
