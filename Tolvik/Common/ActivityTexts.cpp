/*
 * Words builds and deployments for display: a title, a list of detail parts, and one joined detail
 * line that picks the parts by the kind of activity. Texts that come from a commit or a deployment
 * message pass through shownText before they are shown. Elapsed times take another path: they are
 * split into units and worded by ICU in the applied language, with plain letter suffixes if ICU
 * reports an error.
 */
#include "Tolvik/Common/ActivityTexts.h"

#include <unicode/locid.h>
#include <unicode/measfmt.h>
#include <unicode/measunit.h>
#include <unicode/measure.h>

#include <QLocale>
#include <array>
#include <cmath>
#include <map>
#include <memory>
#include <vector>

#include "Tolvik/Display/QtText.h"
#include "Tolvik/Display/ShownText.h"
#include "TolvikCore/Support/Localization.h"
#include "TolvikCore/Workers/ActivityNotice.h"

namespace tolvik {

namespace {

// Spaces and tabs, not line ends.
bool isBlank(QChar c) {
    return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space;
}

QString trimmedBlanks(const QString& text) {
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && isBlank(text[start])) ++start;
    while (end > start && isBlank(text[end - 1])) --end;
    return text.mid(start, end - start);
}

bool hasText(const std::optional<std::string>& value) {
    return value && !value->empty();
}

// The ICU locale of the applied language, so numbers and unit words match
// the rest of the texts.
icu::Locale formatLocale() {
    switch (currentLanguage()) {
        case AppLanguage::english:
            return icu::Locale("en");
        case AppLanguage::simplifiedChinese:
            return icu::Locale("zh_Hans");
        case AppLanguage::system:
            break;
    }
    // With the language left to the system, Qt's default locale decides, region included.
    return icu::Locale(QLocale().name().toUtf8().constData());
}

// Building a formatter loads locale data; the detail lines of a list ask for
// one every second, so each (locale, width) is made once.
const icu::MeasureFormat* measureFormat(UMeasureFormatWidth width) {
    // The map owns the formatters until the program ends, so the returned pointers stay valid
    // while entries are added. It has no lock: calls must not overlap on different threads.
    static std::map<std::pair<std::string, int>, std::unique_ptr<icu::MeasureFormat>> formats;
    const icu::Locale locale = formatLocale();
    // The locale's name is part of the key, so after a change of language the next call picks or
    // builds another formatter.
    auto& slot = formats[{locale.getName(), static_cast<int>(width)}];
    if (!slot) {
        UErrorCode status = U_ZERO_ERROR;
        auto format = std::make_unique<icu::MeasureFormat>(locale, width, status);
        // The slot stays empty on failure, so the next call tries again, and the caller falls back
        // to plain suffixes.
        if (U_FAILURE(status)) return nullptr;
        slot = std::move(format);
    }
    return slot.get();
}

// The order matters: the values index the suffixes in fallbackText, and elapsedText casts
// positions in its array to them.
enum class TimeUnit { day, hour, minute, second };

icu::MeasureUnit* createUnit(TimeUnit unit, UErrorCode& status) {
    switch (unit) {
        case TimeUnit::day:
            return icu::MeasureUnit::createDay(status);
        case TimeUnit::hour:
            return icu::MeasureUnit::createHour(status);
        case TimeUnit::minute:
            return icu::MeasureUnit::createMinute(status);
        case TimeUnit::second:
            break;
    }
    return icu::MeasureUnit::createSecond(status);
}

// Needs neither ICU nor a locale: 5 minutes and 3 seconds become "5m 3s".
QString fallbackText(const std::vector<std::pair<long long, TimeUnit>>& amounts) {
    static constexpr std::array suffixes{"d", "h", "m", "s"};
    QStringList parts;
    for (const auto& [value, unit] : amounts)
        parts << QString::number(value) + QLatin1String(suffixes[static_cast<std::size_t>(unit)]);
    return parts.join(QLatin1Char(' '));
}

QString formatAmounts(const std::vector<std::pair<long long, TimeUnit>>& amounts, UMeasureFormatWidth width) {
    const icu::MeasureFormat* format = measureFormat(width);
    if (!format) return fallbackText(amounts);
    UErrorCode status = U_ZERO_ERROR;
    std::vector<icu::Measure> measures;
    measures.reserve(amounts.size());
    for (const auto& [value, unit] : amounts) {
        // The Measure takes ownership of the unit made here, so nothing is deleted by hand. Both
        // calls report into the same status, which is checked before the next amount.
        measures.emplace_back(icu::Formattable(static_cast<int64_t>(value)), createUnit(unit, status),
                              status);
        if (U_FAILURE(status)) return fallbackText(amounts);
    }
    icu::UnicodeString text;
    icu::FieldPosition position;
    format->formatMeasures(measures.data(), static_cast<int32_t>(measures.size()), text, position, status);
    if (U_FAILURE(status)) return fallbackText(amounts);
    // ICU and Qt both hold UTF-16, so the buffer is read without conversion. The length is passed
    // because the buffer need not end in a null, and QString copies the characters before `text`
    // goes away.
    return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}

}  // namespace

QString title(Build::Status status) {
    switch (status) {
        case Build::Status::queued:
            return qtr("Queued");
        case Build::Status::building:
            return qtr("Building");
        case Build::Status::succeeded:
            return qtr("Build succeeded");
        case Build::Status::failed:
            return qtr("Build failed");
        case Build::Status::skipped:
            return qtr("Skipped");
        case Build::Status::cancelled:
            break;
    }
    return qtr("Build cancelled");
}

QString title(const Build& build) {
    if (build.commitMessage) {
        const QString line = trimmedBlanks(shownText(toQString(firstLine(*build.commitMessage))));
        if (!line.isEmpty()) return line;
    }
    // Reached without a message, or when its first line is empty after trimming.
    if (hasText(build.commitHash)) return qtr("Build #") + shownText(toQString(*build.commitHash)).left(7);
    return qtr("Build");
}

QStringList facts(const Build& build, Date now, bool includeStatus, bool includeAuthor) {
    QStringList parts;
    if (includeStatus || build.status == Build::Status::failed) parts << title(build.status);
    if (hasText(build.branch)) parts << shownText(toQString(*build.branch));
    // The engine's notices word running times the same way.
    if (const auto duration = build.duration(now)) parts << toQString(durationText(*duration));
    if (includeAuthor && hasText(build.author)) parts << shownText(toQString(*build.author));
    return parts;
}

QString title(const Deployment& deployment) {
    if (deployment.message) {
        const QString message = shownText(toQString(*deployment.message), true).trimmed();
        if (!message.isEmpty()) return message;
    }
    return qtr("Deployed via %s", {toQString(deployment.source.name())});
}

QStringList facts(const Deployment& deployment) {
    QStringList parts;
    if (deployment.message && !toQString(*deployment.message).trimmed().isEmpty())
        parts << toQString(deployment.source.name());
    if (deployment.authorEmail) parts << shownText(toQString(*deployment.authorEmail));
    return parts;
}

QString elapsedText(Date since, Date now) {
    const double elapsed = now - since;
    // NaN, infinite and negative spans become 0 before the cast, which would be undefined for a
    // value that does not fit. Fractions are cut off: 59.9 counts as 59 seconds.
    const auto total = std::isfinite(elapsed) && elapsed > 0 ? static_cast<long long>(elapsed) : 0LL;
    // Each remainder drops the larger units: 187200 seconds give {2, 4, 0, 0}, and 303 seconds
    // give {0, 0, 5, 3}.
    const std::array<long long, 4> values{total / 86400, total % 86400 / 3600, total % 3600 / 60, total % 60};
    // The search stops at the seconds even if they are zero, so there is always one amount to
    // format and a span of 0 still shows as zero seconds.
    std::size_t first = 0;
    while (first < 3 && values[first] == 0) ++first;
    std::vector<std::pair<long long, TimeUnit>> amounts{{values[first], static_cast<TimeUnit>(first)}};
    // Only the unit right after the first is considered. 86700 seconds are {1, 0, 5, 0}: the hours
    // are zero, so the text is one day, without the 5 minutes.
    if (first < 3 && values[first + 1] > 0)
        amounts.emplace_back(values[first + 1], static_cast<TimeUnit>(first + 1));
    return formatAmounts(amounts, UMEASFMT_WIDTH_SHORT);
}

QString detailText(const Activity& activity, Date now) {
    if (const Build* build = activity.build()) return joinedPieces(facts(*build, now, false, true));
    // An activity that is not a Build must hold a Deployment, since the pointer is followed
    // without a check.
    return joinedPieces(facts(*activity.deployment()));
}

bool isLive(const Activity& activity) {
    const Build* build = activity.build();
    // Only whether there is a duration counts here, not its length, so the creation time can stand
    // in for the current time.
    return build && !build->stoppedOn && build->duration(build->createdOn).has_value();
}

}  // namespace tolvik
