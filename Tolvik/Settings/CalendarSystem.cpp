/*
 * Converts between instants and calendar days in `zone`, builds the grid and weekday headings of a
 * month, and words dates for the locale. Day arithmetic goes through QDate, and `zone` matters
 * only where an instant is turned into a day or back. Headings and grid both start from
 * firstDayOfWeek, so their columns line up. Both date texts go through one ICU formatter, which
 * falls back to an ISO date when ICU reports a failure.
 */
#include "Tolvik/Settings/CalendarSystem.h"

#include <unicode/dtptngen.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <cmath>
#include <memory>

namespace tolvik {

QDate CalendarSystem::day(Date date) const {
    // Rounding, not truncating, keeps a midnight that the double holds slightly too low from
    // falling into the previous day.
    const auto ms = static_cast<qint64>(std::llround(date.unixTime() * 1000.0));
    return QDateTime::fromMSecsSinceEpoch(ms, zone).date();
}

Date CalendarSystem::startOfDay(QDate day) const {
    return Date::fromUnix(static_cast<double>(day.startOfDay(zone).toMSecsSinceEpoch()) / 1000.0);
}

QStringList CalendarSystem::weekdaySymbols() const {
    QStringList symbols;
    for (int i = 0; i < 7; ++i) {
        // With Sunday (7) first, i = 0 gives (7 - 1 + 0) % 7 + 1 = 7 and i = 1 wraps to 1, Monday.
        const int weekday = (static_cast<int>(firstDayOfWeek) - 1 + i) % 7 + 1;  // Qt: 1 = Monday
        symbols << locale.standaloneDayName(weekday, QLocale::NarrowFormat);
    }
    return symbols;
}

std::vector<std::array<QDate, 7>> CalendarSystem::weeks(QDate month) const {
    std::vector<std::array<QDate, 7>> result;
    if (!month.isValid()) return result;
    const QDate first(month.year(), month.month(), 1);
    // Days from the week's start to the first of the month, 0 to 6. For a month starting on
    // Wednesday (3) with weeks from Sunday (7), (3 - 7 + 7) % 7 = 3, so the grid opens three days
    // earlier.
    const int back = (first.dayOfWeek() - static_cast<int>(firstDayOfWeek) + 7) % 7;
    const QDate start = first.addDays(-back);
    for (int week = 0; week < 6; ++week) {
        std::array<QDate, 7> days;
        for (int i = 0; i < 7; ++i) days[static_cast<std::size_t>(i)] = start.addDays(week * 7 + i);
        result.push_back(days);
    }
    return result;
}

namespace {

// Formats a calendar day with the locale's own pattern for a skeleton (ICU's
// pattern generator), so each language orders and words dates its own way.
QString formatDay(QDate day, const QLocale& locale, const char* skeleton) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale icuLocale(locale.name().toUtf8().constData());
    std::unique_ptr<icu::DateTimePatternGenerator> generator(
        icu::DateTimePatternGenerator::createInstance(icuLocale, status));
    if (U_FAILURE(status)) return day.toString(Qt::ISODate);
    const icu::UnicodeString pattern = generator->getBestPattern(icu::UnicodeString(skeleton), status);
    // ICU calls do nothing once status holds a failure, so the one check below covers the pattern
    // lookup as well.
    icu::SimpleDateFormat format(pattern, icuLocale, status);
    if (U_FAILURE(status)) return day.toString(Qt::ISODate);
    // The day is a calendar day: format its noon in UTC so no zone moves it.
    format.adoptTimeZone(icu::TimeZone::createTimeZone("UTC"));
    const UDate when = static_cast<UDate>(QDateTime(day, QTime(12, 0), Qt::UTC).toMSecsSinceEpoch());
    icu::UnicodeString text;
    format.format(when, text);
    // The length is passed because ICU's buffer need not end in a null.
    return QString::fromUtf16(reinterpret_cast<const char16_t*>(text.getBuffer()), text.length());
}

}  // namespace

QString CalendarSystem::monthTitle(QDate month) const {
    return formatDay(month, locale, "yMMMM");
}

QString CalendarSystem::abbreviatedDate(QDate day) const {
    return formatDay(day, locale, "yMMMd");
}

}  // namespace tolvik
