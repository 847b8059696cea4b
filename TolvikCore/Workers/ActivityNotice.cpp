/*
 * Decides whether a change of an activity is worth telling and builds the notification for it.
 * activityNotice compares the activity with its remembered status word and picks a notice or none;
 * makeActivityNotification turns that notice into title, body, identifiers and action. The body is
 * collected as parts and joined last, so an absent fact leaves no stray separator. firstLine and
 * durationText shorten commit messages and run times for it.
 */
#include "TolvikCore/Workers/ActivityNotice.h"

#include <cmath>
#include <vector>

#include "TolvikCore/Support/LocaleFormat.h"
#include "TolvikCore/Support/Localization.h"
#include "TolvikCore/Support/ShownText.h"
#include "TolvikCore/Support/Text.h"

namespace tolvik {

namespace {

std::string buildTitle(const std::string& workerName, Build::Status status) {
    switch (status) {
        case Build::Status::succeeded:
            return tr("%s build succeeded", {workerName});
        case Build::Status::failed:
            return tr("%s build failed", {workerName});
        case Build::Status::cancelled:
            return tr("%s build cancelled", {workerName});
        case Build::Status::queued:
        case Build::Status::building:
        case Build::Status::skipped:  // never posted: its start is withdrawn
            break;
    }
    // Placed after the switch, not in a default, so the compiler can still warn when a new status
    // is not handled.
    return tr("%s build started", {workerName});
}

}  // namespace

std::optional<ActivityNotice> activityNotice(const Activity& activity,
                                             const std::optional<std::string>& previousStatus) {
    const Build* build = activity.build();
    if (!build) {
        if (previousStatus) return std::nullopt;
        return ActivityNotice::deployed;
    }
    const bool running = isInProgress(build->status);
    const bool skipped = build->status == Build::Status::skipped;
    // A build that both started and finished between two passes lands here with a finished status,
    // so it gets an end notice and no start.
    if (!previousStatus) {
        if (skipped) return std::nullopt;
        return running ? ActivityNotice::start : ActivityNotice::end;
    }
    // These texts must stay equal to the words caseName() gives for the in-progress statuses; if
    // they differed, no end would be told after a start. For example, "building" and now failed
    // gives end, while "queued" and now building gives nothing.
    if (*previousStatus == "queued" || *previousStatus == "building") {
        if (running) return std::nullopt;
        return skipped ? ActivityNotice::startWithdrawn : ActivityNotice::end;
    }
    // The remembered word was already a finished one, so a build going from "failed" to succeeded
    // stays silent.
    return std::nullopt;
}

EngineNotification makeActivityNotification(ActivityNotice notice, const Activity& activity,
                                            const Worker& worker, const std::string& accountName, Date now) {
    EngineNotification notification;
    notification.identifier = activity.id();
    notification.threadIdentifier = worker.id();
    notification.target = NotificationTarget::activity(worker.accountID, worker.name, activity.id());

    // Only absent facts are left out: an empty branch or an empty first line
    // still takes its place between the separators. Every outside piece is
    // isolated, so a right-to-left override in a branch cannot turn the rest.
    const std::string workerName = isolatedPiece(worker.name);
    std::vector<std::string> parts{isolatedPiece(accountName)};
    if (const Build* build = activity.build()) {
        notification.title = notice == ActivityNotice::start ? tr("%s build started", {workerName})
                                                             : buildTitle(workerName, build->status);
        if (build->branch) parts.push_back(isolatedPiece(*build->branch));
        // The message is cut before it is isolated, so the cut cannot remove anything
        // isolatedPiece adds at the end.
        if (build->commitMessage) parts.push_back(isolatedPiece(firstLine(*build->commitMessage)));
        // A build still in progress has no final time to report. A finished one may lack a
        // duration too, when it never reported a start, and the part is then left out.
        if (!isInProgress(build->status)) {
            if (auto duration = build->duration(now))
                parts.push_back(tr("took %s", {durationText(*duration)}));
        }
        if (notice == ActivityNotice::start) {
            notification.action = NotificationAction::viewBuildLog(build->id, worker.id());
        } else {
            notification.action = NotificationAction::openDashboard(activity.dashboardURL(worker));
        }
    } else if (const Deployment* deployment = activity.deployment()) {
        notification.title = tr("%s deployed", {workerName});
        parts.push_back(tr("via %s", {deployment->source.name()}));
        if (deployment->message) parts.push_back(isolatedPiece(*deployment->message, true));
        notification.action = NotificationAction::openDashboard(activity.dashboardURL(worker));
    }
    notification.body = join(parts, " \u00B7 ");
    return notification;
}

// Scans byte by byte, which is sound in UTF-8: the ASCII breaks and the lead bytes C2 and E2 never
// occur as continuation bytes. "Fix login\r\nDetails" is cut at the CR and gives "Fix login".
std::string firstLine(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\n' || c == '\v' || c == '\f' || c == '\r') return std::string(text.substr(0, i));
        // U+0085 is C2 85 in UTF-8; U+2028 and U+2029 are E2 80 A8 and E2 80 A9.
        if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x85) {
            return std::string(text.substr(0, i));
        }
        // The length check comes first, so text ending in the middle of a sequence is not read
        // past its end.
        if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80) {
            unsigned char last = static_cast<unsigned char>(text[i + 2]);
            if (last == 0xA8 || last == 0xA9) return std::string(text.substr(0, i));
        }
    }
    return std::string(text);
}

std::string durationText(double seconds) {
    // Converting NaN or infinity to an integer below would be undefined behaviour, so both are
    // shown as zero seconds.
    if (!std::isfinite(seconds)) return tr("%ss", {"0"});
    bool negative = seconds < 0;
    // Dropping the fraction (not rounding) keeps 59.9 s below a minute.
    auto total = static_cast<long long>(std::trunc(std::fabs(seconds)));
    // 75 seconds give 1 and 15, shown as "1m 15s"; 120 give 2 and 0, shown as "2m". Zero seconds
    // are kept only when there are no minutes, so the text is never empty. The sign is put back at
    // the end unless the whole seconds are zero: -0.4 gives "0s", not "-0s".
    long long minutes = total / 60;
    long long rest = total % 60;
    std::vector<std::string> units;
    if (minutes > 0) units.push_back(tr("%sm", {std::to_string(minutes)}));
    if (rest > 0 || minutes == 0) units.push_back(tr("%ss", {std::to_string(rest)}));
    // "1m 15s", and in Chinese "1分钟15秒": no space between Chinese words.
    const bool chinese = languageOf("%sm") == TextLanguage::simplifiedChinese;
    std::string text = join(units, chinese ? "" : " ");
    // Not insert(0, ...): g++ 12 at -O3 reports a false -Wrestrict overlap for it.
    if (negative && total > 0) text = "-" + text;
    return text;
}

}  // namespace tolvik
