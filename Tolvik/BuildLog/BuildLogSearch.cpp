/*
 * Finds a text in log lines, ignoring case, and gives places in UTF-16 units although the lines
 * are stored as UTF-8. The constructor decides once between two ways: an ASCII needle is compared
 * byte by byte, another one on the line converted to QString. matchOffsets does this per line;
 * matchesInLine turns its raw result into positions, while find and count build on both. The
 * object doesn't change after construction, so the needle and its lower-cased form stay in step.
 */
#include "Tolvik/BuildLog/BuildLogSearch.h"

#include <algorithm>
#include <cstring>

namespace tolvik {

namespace {

// Leaves bytes from 0x80 up alone, so the parts of a multi-byte UTF-8 character are never altered.
char asciiLower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool isASCII(const std::string& text) {
    // Where char is signed, bytes from 0x80 up are negative and would pass the test without the
    // cast.
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// A line's UTF-16 offset of a byte offset into its UTF-8 text.
qsizetype utf16Offset(const std::string& text, qsizetype byteOffset, bool ascii) {
    if (ascii) return byteOffset;
    // Decodes the text before the offset and takes its length, so the offset must lie between
    // characters. After "é", byte offset 2 becomes 1.
    return QString::fromUtf8(text.data(), byteOffset).size();
}

}  // namespace

// An empty needle also leaves asciiNeedle_ empty, which is why matchOffsets tests needle_ before
// it chooses a way.
BuildLogSearch::BuildLogSearch(QString needle) : needle_(std::move(needle)) {
    bool ascii = true;
    for (QChar c : needle_) ascii = ascii && c.unicode() < 0x80;
    if (ascii) {
        asciiNeedle_ = needle_.toLatin1().toStdString();
        for (char& c : asciiNeedle_) c = asciiLower(c);
    }
}

void BuildLogSearch::matchOffsets(const std::string& text,
                                  std::vector<std::pair<qsizetype, qsizetype>>& out) const {
    out.clear();
    if (needle_.isEmpty()) return;
    if (!asciiNeedle_.empty()) {
        // Folding ASCII letters only keeps byte lengths equal, so a match is
        // found in the UTF-8 bytes as they are; other bytes compare exactly.
        const std::size_t n = asciiNeedle_.size();
        // Without this, the unsigned subtraction for `last` would wrap round for a line shorter
        // than the needle.
        if (text.size() < n) return;
        const char first = asciiNeedle_[0];
        const char firstUpper = (first >= 'a' && first <= 'z') ? static_cast<char>(first - 'a' + 'A') : first;
        std::size_t i = 0;
        const std::size_t last = text.size() - n;
        while (i <= last) {
            const char c = text[i];
            if (c == first || c == firstUpper) {
                std::size_t k = 1;
                while (k < n && asciiLower(text[i + k]) == asciiNeedle_[k]) ++k;
                if (k == n) {
                    out.emplace_back(static_cast<qsizetype>(i), static_cast<qsizetype>(n));
                    // Going on after the match keeps matches apart: "aa" in "aaaa" is found at 0
                    // and 2, not at 1.
                    i += n;
                    continue;
                }
            }
            ++i;
        }
        return;
    }
    const QString line = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    qsizetype from = 0;
    while (true) {
        const qsizetype at = line.indexOf(needle_, from, Qt::CaseInsensitive);
        if (at < 0) break;
        // UTF-16 offsets already; marked by a negative length for the caller.
        out.emplace_back(at, -needle_.size());
        from = at + needle_.size();
    }
}

std::vector<LogMatch> BuildLogSearch::matchesInLine(const BuildLogLines& lines, std::size_t line) const {
    std::vector<LogMatch> matches;
    if (line >= lines.size()) return matches;
    std::vector<std::pair<qsizetype, qsizetype>> found;
    const std::string& text = lines[line].text;
    matchOffsets(text, found);
    if (found.empty()) return matches;
    const bool ascii = !asciiNeedle_.empty() && isASCII(text);
    for (const auto& [at, length] : found) {
        if (length < 0) {
            matches.push_back({{line, at}, -length});
        } else {
            // Both ends are converted, and the length is their difference. For "ab" in "é ab" the
            // bytes 3 to 5 become the units 2 to 4.
            const qsizetype start = utf16Offset(text, at, ascii);
            const qsizetype end = utf16Offset(text, at + length, ascii);
            matches.push_back({{line, start}, end - start});
        }
    }
    return matches;
}

std::optional<LogMatch> BuildLogSearch::find(const BuildLogLines& lines, std::size_t count, LogPosition from,
                                             bool forward) const {
    count = std::min(count, lines.size());
    if (needle_.isEmpty() || count == 0) return std::nullopt;
    if (from.line >= count) {
        // A byte size is never less than the UTF-16 length of the same text, so this lies past the
        // last match and rules none out.
        const auto past = static_cast<qsizetype>(lines[count - 1].text.size()) + 1;
        from = forward ? LogPosition{0, 0} : LogPosition{count - 1, past};
    }
    std::vector<std::pair<qsizetype, qsizetype>> found;
    // Visits count + 1 lines: the starting line twice, once on each side of
    // `from`.
    for (std::size_t step = 0; step <= count; ++step) {
        const std::size_t line =
            forward ? (from.line + step) % count : (from.line + count - step % count) % count;
        matchOffsets(lines[line].text, found);
        if (found.empty()) continue;
        // Offsets are converted just for a line known to hold a match, which keeps the walk over
        // the other lines cheap.
        const auto matches = matchesInLine(lines, line);
        if (forward) {
            for (const LogMatch& match : matches) {
                // The first visit takes matches from `from` on and the last visit those before it,
                // so no match of the starting line is missed or tried on both visits.
                if (step == 0 && match.start.offset < from.offset) continue;
                if (step == count && match.start.offset >= from.offset) continue;
                return match;
            }
        } else {
            for (auto it = matches.rbegin(); it != matches.rend(); ++it) {
                if (step == 0 && it->start.offset + it->length > from.offset) continue;
                if (step == count && it->start.offset + it->length <= from.offset) continue;
                return *it;
            }
        }
    }
    return std::nullopt;
}

// Needs no positions, so it skips the conversion to UTF-16. A `first` at or past the end gives 0.
std::size_t BuildLogSearch::count(const BuildLogLines& lines, std::size_t first, std::size_t end) const {
    end = std::min(end, lines.size());
    std::size_t total = 0;
    std::vector<std::pair<qsizetype, qsizetype>> found;
    for (std::size_t i = first; i < end; ++i) {
        matchOffsets(lines[i].text, found);
        total += found.size();
    }
    return total;
}

}  // namespace tolvik
