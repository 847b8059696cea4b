#include "Tolvik/Settings/CalendarSystem.h"

#include <cmath>

namespace tolvik {

QDate CalendarSystem::day(Date date) const {
    const auto ms = static_cast<qint64>(std::llround(date.unixTime() * 1000.0));
    return QDateTime::fromMSecsSinceEpoch(ms, zone).date();
}

Date CalendarSystem::startOfDay(QDate day) const {
    return Date::fromUnix(static_cast<double>(day.startOfDay(zone).toMSecsSinceEpoch()) / 1000.0);
}

QStringList CalendarSystem::weekdaySymbols() const {
    QStringList symbols;
    for (int i = 0; i < 7; ++i) {
        const int weekday = (static_cast<int>(firstDayOfWeek) - 1 + i) % 7 + 1;  // Qt: 1 = Monday
        symbols << locale.standaloneDayName(weekday, QLocale::NarrowFormat);
    }
    return symbols;
}

std::vector<std::array<QDate, 7>> CalendarSystem::weeks(QDate month) const {
    std::vector<std::array<QDate, 7>> result;
    if (!month.isValid()) return result;
    const QDate first(month.year(), month.month(), 1);
    const int back = (first.dayOfWeek() - static_cast<int>(firstDayOfWeek) + 7) % 7;
    const QDate start = first.addDays(-back);
    for (int week = 0; week < 6; ++week) {
        std::array<QDate, 7> days;
        for (int i = 0; i < 7; ++i) days[static_cast<std::size_t>(i)] = start.addDays(week * 7 + i);
        result.push_back(days);
    }
    return result;
}

QString CalendarSystem::monthTitle(QDate month) const {
    return locale.toString(month, QStringLiteral("MMMM yyyy"));
}

}  // namespace tolvik
