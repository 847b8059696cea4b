#pragma once

#include <QString>
#include <compare>
#include <cstddef>
#include <optional>
#include <vector>

#include "TolvikCore/Workers/BuildLogLines.h"

namespace tolvik {

// A place in a Build Log's text: a line and an offset in UTF-16 units of the
// line's text. Offset 0 of line `count` is the end of the log, after the last
// line's line feed.
struct LogPosition {
    std::size_t line = 0;
    qsizetype offset = 0;
    auto operator<=>(const LogPosition&) const = default;
};

struct LogMatch {
    LogPosition start;
    qsizetype length = 0;
    bool operator==(const LogMatch&) const = default;
};

// Case-insensitive search through the texts of the first `count` lines, as
// the find bar does it. Lines of plain ASCII are searched in place without
// conversion, so a search through 100,000 lines stays within milliseconds.
class BuildLogSearch {
public:
    explicit BuildLogSearch(QString needle);

    const QString& needle() const { return needle_; }
    bool isEmpty() const { return needle_.isEmpty(); }

    // The first match that starts at or after `from` (forward), or the last
    // one that ends at or before `from` (backward), going round the log's end
    // once. Nothing when there is no match.
    std::optional<LogMatch> find(const BuildLogLines& lines, std::size_t count, LogPosition from,
                                 bool forward) const;

    // Every match in one line, in order, not overlapping.
    std::vector<LogMatch> matchesInLine(const BuildLogLines& lines, std::size_t line) const;

    // How many matches the lines from `first` up to (not including) `end` hold.
    std::size_t count(const BuildLogLines& lines, std::size_t first, std::size_t end) const;

private:
    // Byte offsets of the matches in one line's UTF-8 text.
    void matchOffsets(const std::string& text, std::vector<std::pair<qsizetype, qsizetype>>& out) const;

    QString needle_;
    std::string asciiNeedle_;  // lower-cased; empty when the needle is not ASCII
};

}  // namespace tolvik
