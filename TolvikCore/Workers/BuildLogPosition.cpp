#include "TolvikCore/Workers/BuildLogPosition.h"

#include <algorithm>
#include <iterator>
#include <utility>

namespace tolvik {

std::vector<BuildLogLine> BuildLogPosition::take(std::vector<BuildLogLine> pageLines,
                                                 const std::optional<std::string>& pageCursor) {
    // A page shorter than what was taken (a log that shrank) brings nothing
    // new, and what was taken stays taken.
    const std::size_t known = std::min(linesAfterCursor, pageLines.size());
    pageLines.erase(pageLines.begin(), pageLines.begin() + static_cast<std::ptrdiff_t>(known));
    // The same cursor sent back names the same position: what it gave so far
    // still counts.
    if (pageCursor && pageCursor != cursor) {
        cursor = pageCursor;
        linesAfterCursor = 0;
    } else {
        linesAfterCursor += pageLines.size();
    }
    return pageLines;
}

}  // namespace tolvik
