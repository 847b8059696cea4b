#pragma once

#include <QLocale>
#include <QString>

#include "TolvikCore/Cloudflare/CloudflareError.h"
#include "TolvikCore/Support/Localization.h"

namespace tolvik {
struct UsageItem;
}

namespace tolvik {

// "< $0.01" below a cent, else "≈ $1,234.50" in US notation whatever the locale.
QString overageEstimateText(double amount);
// What the user reads for a failed Cloudflare call.
QString cloudflareErrorMessage(const CloudflareError& error);

// A usage fraction as a whole percentage in `locale`'s digits, grouping and
// percent sign placement (0.82 -> "82%", 12 -> "1,200%"), an exact half going
// to the even neighbour (0.125 -> "12%"); no fraction, or a fraction that is
// no number, reads 0%. The panel and the widget program both write every
// percentage through this, so they never disagree.
QString percentText(double fraction, const QLocale& locale);
// "used / quota" in the item's unit and `locale` ("4.39M / 5M", "439万 / 500万"),
// or the used amount alone when the item has no quota.
QString usedOfQuotaText(const UsageItem& item, const QLocale& locale);

// The locale numbers, units, dates and the calendar are written in: the
// language the texts are shown in, with the region of the system's locale,
// so a number never reads in another language than the words around it.
QLocale applicationLocale(AppLanguage displayedLanguage, const QLocale& system);

}  // namespace tolvik
