#pragma once

#include <QString>
#include <optional>

#include "TolvikCore/Support/Date.h"

namespace tolvik {

// What the popover's refresh line shows at one moment.
struct RefreshLine {
    // A spinner with "Updating…" in place of the button and texts.
    bool updating = false;
    // "Updated 2 minutes ago"; empty before the first completed reading.
    QString updatedText;
    // While analytics reads are paused: "Rate limited · retrying in 3 minutes",
    // with the updated text and the reason in its tooltip. Empty otherwise.
    QString rateLimitText;
    QString rateLimitToolTip;

    bool operator==(const RefreshLine&) const = default;

    // The explanation behind the question-mark button of the rate-limit notice.
    static QString rateLimitReason();
    static QString rateLimitHelp();

    // `fetchedAt` is the time of the last completed usage reading; a time after
    // `now` counts as now. `pausedUntil` a time before `now` counts as now too:
    // the retry is never shown as past.
    static RefreshLine make(bool isRefreshing, bool isLoading, std::optional<Date> fetchedAt,
                            std::optional<Date> pausedUntil, Date now);
};

}  // namespace tolvik
