#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "TolvikCore/Workers/BuildLogLine.h"

namespace tolvik {

// Where the next page of a Build's log is asked from, and how much of what
// that position gives is known already.
//
// A page asked with a cursor holds the lines after it; its own cursor names
// the position after its last line. Cloudflare leaves that cursor out on the
// last page of a log, so the next read has to ask from the same position again
// (while a Build runs, its log grows there). The answer then starts with the
// lines already taken from that position, which must not be taken twice.
struct BuildLogPosition {
    // Absent: the start of the log.
    std::optional<std::string> cursor;
    // How many lines were taken from this position so far.
    std::size_t linesAfterCursor = 0;

    // Takes a page asked from this position: returns its lines that were not
    // taken before, in order, and moves the position past them.
    std::vector<BuildLogLine> take(std::vector<BuildLogLine> pageLines,
                                   const std::optional<std::string>& pageCursor);

    bool operator==(const BuildLogPosition&) const = default;
};

}  // namespace tolvik
