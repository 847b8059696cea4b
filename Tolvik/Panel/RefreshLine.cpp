/*
 * Turns two flags, two optional times and the current time into the strings of the refresh line,
 * touching neither widgets nor a clock. A read in progress wins over everything else and leaves
 * the texts empty. Otherwise the updated text is built before the rate-limit part, because the
 * tooltip there quotes it.
 */
#include "Tolvik/Panel/RefreshLine.h"

#include <algorithm>

#include "Tolvik/Common/RelativeTime.h"
#include "Tolvik/Display/QtText.h"

namespace tolvik {

QString RefreshLine::rateLimitReason() {
    return qtr(
        "Cloudflare is limiting analytics queries, so Usage is paused and retried automatically. If this "
        "happens often, hide the Services and Usages you don't need in Settings › Display, so fewer queries "
        "are made.");
}

QString RefreshLine::rateLimitHelp() {
    return qtr("Why it's rate limited");
}

RefreshLine RefreshLine::make(bool isRefreshing, bool isLoading, std::optional<Date> fetchedAt,
                              std::optional<Date> pausedUntil, Date now) {
    RefreshLine line;
    if (isRefreshing || isLoading) {
        line.updating = true;
        return line;
    }
    // "Now" is a sentence of its own: Chinese does not say it as "updated at
    // <a time>".
    const auto isNow = [](const RelativeAmount& amount) {
        return amount.unit == RelativeAmount::Unit::second && amount.value == 0;
    };
    if (fetchedAt) {
        // The smaller of the two times is used, so a reading stamped 5 seconds ahead of `now` is
        // treated as taken at `now`.
        const RelativeAmount ago = relativeAmount(std::min(*fetchedAt, now), now);
        line.updatedText = isNow(ago) ? qtr("Updated now") : qtr("Updated %s", {relativeTimeText(ago)});
    }
    if (pausedUntil) {
        // Clamped the other way round: a pause that ended 10 seconds ago is passed on as `now`.
        const RelativeAmount until = relativeAmount(std::max(*pausedUntil, now), now);
        line.rateLimitText = isNow(until) ? qtr("Rate limited · retrying now")
                                          : qtr("Rate limited · retrying %s", {relativeTimeText(until)});
        const QString reason = qtr("Cloudflare is limiting analytics queries, so Usage is paused.");
        line.rateLimitToolTip = line.updatedText.isEmpty() ? reason : line.updatedText + "\n" + reason;
    }
    return line;
}

}  // namespace tolvik
