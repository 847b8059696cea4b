#pragma once

#include <QDate>
#include <QDateTime>
#include <QLocale>
#include <QStringList>
#include <QTimeZone>
#include <array>
#include <vector>

#include "TolvikCore/Support/Date.h"

namespace tolvik {

// The user's calendar for day arithmetic: the time zone days begin in, the
// first day of the week and the locale that names months and weekdays. Days
// are counted as calendar days in `zone` (a daylight-saving day has 23 or 25
// hours), never as multiples of 86,400 seconds.
struct CalendarSystem {
    QTimeZone zone = QTimeZone::systemTimeZone();
    Qt::DayOfWeek firstDayOfWeek = QLocale().firstDayOfWeek();
    QLocale locale;

    static CalendarSystem current() { return {}; }

    // The calendar day that contains `date` in `zone`.
    QDate day(Date date) const;
    // The first instant of `day` in `zone` (after a gap, the first valid time).
    Date startOfDay(QDate day) const;

    // Seven very short standalone weekday names, starting at the first weekday.
    QStringList weekdaySymbols() const;
    // Six weeks of seven days: the week that holds the first of `month`'s month,
    // starting on the first weekday, and the 35 days after it.
    std::vector<std::array<QDate, 7>> weeks(QDate month) const;
    // The wide month name and the year in the locale's order and wording
    // ("March 2026", "2026年3月").
    QString monthTitle(QDate month) const;
    // The locale's abbreviated date without time ("Jan 15, 2026", "2026年1月15日").
    QString abbreviatedDate(QDate day) const;
};

}  // namespace tolvik
