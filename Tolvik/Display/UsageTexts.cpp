/*
 * Turns amounts, failures and usage items into the strings the user reads. The functions keep no
 * state, so they can be called in any order. Those that follow a locale take it as a parameter,
 * and applicationLocale builds one from the displayed language and the system's region.
 */
#include "Tolvik/Display/UsageTexts.h"

#include <QLocale>
#include <QStringList>

#include "Tolvik/Display/QtText.h"
#include "Tolvik/Display/UsageDisplay.h"
#include "TolvikCore/Support/LocaleFormat.h"
#include "TolvikCore/Usage/UsageItem.h"

namespace tolvik {

QString overageEstimateText(double amount) {
    // Negated so that NaN, for which every comparison is false, lands here too, along with zero
    // and negative amounts; exactly 0.01 passes and reads "≈ $0.01".
    if (!(amount >= 0.01)) return QStringLiteral("< $0.01");
    return QStringLiteral("≈ $") + QLocale(QLocale::English, QLocale::UnitedStates).toString(amount, 'f', 2);
}

QString cloudflareErrorMessage(const CloudflareError& error) {
    switch (error.kind()) {
        case CloudflareError::Kind::rateLimited:
        case CloudflareError::Kind::analyticsRateLimited:
            return qtr("Cloudflare is limiting requests. Try again in a few minutes.");
        case CloudflareError::Kind::api: {
            // Without messages from the API the HTTP status is all there is to show.
            if (error.messages().empty())
                return qtr("Cloudflare returned HTTP %s.", {QString::number(error.status())});
            QStringList lines;
            for (const auto& message : error.messages()) lines << toQString(message);
            return lines.join(QLatin1Char('\n'));
        }
        case CloudflareError::Kind::decoding:
            return qtr("Cloudflare's response couldn't be read: %s", {toQString(error.detail())});
        case CloudflareError::Kind::transport:
            return qtr("Couldn't reach Cloudflare: %s", {toQString(error.detail())});
        case CloudflareError::Kind::unauthorized:
            return qtr("The credential was rejected. Sign in again in Settings › Users.");
    }
    return {};
}

QString percentText(double fraction, const QLocale& locale) {
    return toQString(formatPercent(fraction, locale.name().toStdString()));
}

QString usedOfQuotaText(const UsageItem& item, const QLocale& locale) {
    QString text = formattedUsageValue(item.used, item.unit, locale);
    // Each side is formatted on its own, so a byte count and its quota may be written in different
    // units.
    if (item.quota) text += QStringLiteral(" / ") + formattedUsageValue(*item.quota, item.unit, locale);
    return text;
}

QLocale applicationLocale(AppLanguage displayedLanguage, const QLocale& system) {
    if (displayedLanguage == AppLanguage::simplifiedChinese)
        return QLocale(QLocale::Chinese, QLocale::SimplifiedHanScript, system.territory());
    // Every language but Simplified Chinese ends here: with a German system it gives English words
    // with Germany's regional conventions.
    return QLocale(QLocale::English, QLocale::LatinScript, system.territory());
}

}  // namespace tolvik
