#include "Tolvik/Panel/RefreshLine.h"

#include <algorithm>

#include "Tolvik/Display/QtText.h"
#include "Tolvik/Panel/RelativeTime.h"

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
    if (fetchedAt) line.updatedText = qtr("Updated %s", {relativeTimeText(std::min(*fetchedAt, now), now)});
    if (pausedUntil) {
        line.rateLimitText =
            qtr("Rate limited · retrying %s", {relativeTimeText(std::max(*pausedUntil, now), now)});
        const QString reason = qtr("Cloudflare is limiting analytics queries, so Usage is paused.");
        line.rateLimitToolTip = line.updatedText.isEmpty() ? reason : line.updatedText + "\n" + reason;
    }
    return line;
}

}  // namespace tolvik
