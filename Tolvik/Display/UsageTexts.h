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

// A usage fraction as a whole percentage in `locale` by the one rule of
// formatPercent (TolvikCore/Support/LocaleFormat.h): an exact half to the even
// neighbour, so 12.5 % reads 12% in the panel, the widget program and a
// notification alike.
QString percentText(double fraction, const QLocale& locale);
// "used / quota" in the item's unit and `locale` ("4.39M / 5M", "439万 / 500万"),
// or the used amount alone when the item has no quota.
QString usedOfQuotaText(const UsageItem& item, const QLocale& locale);

// The locale numbers, units, dates and the calendar are written in: the
// language the texts are shown in, with the region of the system's locale,
// so a number never reads in another language than the words around it.
QLocale applicationLocale(AppLanguage displayedLanguage, const QLocale& system);

}  // namespace tolvik
