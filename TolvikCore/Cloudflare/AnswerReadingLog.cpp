/*
 * Turns the notes from decoding one answer into at most two log lines, one per kind. The mutex
 * guards only the set of pairs already reported, so formatting and logging run unlocked.
 */
#include "TolvikCore/Cloudflare/AnswerReadingLog.h"

#include <algorithm>
#include <cstddef>
#include <vector>

#include <fmt/format.h>

#include "TolvikCore/Support/Text.h"

namespace tolvik {

namespace {

// A page of unreadable records says the first few reasons; they are alike.
constexpr std::size_t reasonsShown = 3;

// Joins the first reasons and counts the rest: five give three, then "; and 2 more"; three or
// fewer get no suffix.
std::string leftOutReasons(const std::vector<std::string>& leftOut) {
    const std::size_t shown = std::min(leftOut.size(), reasonsShown);
    std::string reasons = join(std::vector<std::string>(leftOut.begin(), leftOut.begin() + shown), "; ");
    if (leftOut.size() > shown) reasons += fmt::format("; and {} more", leftOut.size() - shown);
    return reasons;
}

}  // namespace

bool AnswerReadingLog::isFirst(std::string_view endpoint, Kind kind) {
    std::lock_guard lock(mutex_);
    // emplace inserts only an absent pair, so check and record are one step: of two threads
    // reporting together, one gets true.
    return reported_.emplace(std::string(endpoint), kind).second;
}

void AnswerReadingLog::report(std::string_view endpoint, const DecodingNotes& notes,
                              std::string_view category) {
    if (notes.replacedInvalidUTF8) {
        const LogLevel level = isFirst(endpoint, Kind::invalidUTF8) ? LogLevel::warning : LogLevel::debug;
        logMessage(level, category,
                   fmt::format("Cloudflare's answer to {} held text that is not UTF-8: it was read with "
                               "U+FFFD in place of the bad bytes, the rest of the answer kept",
                               endpoint));
    }
    // Not an else: one answer can bring both kinds, each with its own first warning.
    if (!notes.leftOut.empty()) {
        const LogLevel level = isFirst(endpoint, Kind::leftOut) ? LogLevel::warning : LogLevel::debug;
        logMessage(
            level, category,
            fmt::format("Cloudflare's answer to {} held {} record(s) that could not be read; they were "
                        "left out, the others kept: {}",
                        endpoint, notes.leftOut.size(), leftOutReasons(notes.leftOut)));
    }
}

}  // namespace tolvik
