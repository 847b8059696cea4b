#include "TolvikCore/Usage/Calendar.h"

#include <cmath>
#include <ctime>
#include <utility>

namespace tolvik {

Calendar::Calendar(UTCOffset offset) : offset_(std::move(offset)) {}

Calendar Calendar::utc() {
    return fixedOffset(0);
}

Calendar Calendar::fixedOffset(int secondsEastOfUTC) {
    return Calendar([secondsEastOfUTC](Date) { return secondsEastOfUTC; });
}

Calendar Calendar::current() {
    return Calendar([](Date date) {
        if (!std::isfinite(date.seconds)) return 0;
        auto unixSeconds = static_cast<std::time_t>(std::floor(date.unixTime()));
        std::tm local{};
        if (localtime_r(&unixSeconds, &local) == nullptr) return 0;
        return static_cast<int>(local.tm_gmtoff);
    });
}

int Calendar::utcOffset(Date date) const {
    return offset_(date);
}

Calendar::Components Calendar::components(Date date) const {
    // The wall clock of a zone is UTC shifted by the zone's offset at that instant.
    auto wall = Date{date.seconds + utcOffset(date)}.utc();
    return Components{wall.year, wall.month, wall.day, wall.hour, wall.minute};
}

bool Calendar::isInSameDay(Date date, Date reference) const {
    auto a = components(date);
    auto b = components(reference);
    return a.year == b.year && a.month == b.month && a.day == b.day;
}

bool Calendar::isInNextDay(Date date, Date reference) const {
    auto a = components(date);
    auto b = components(reference);
    // Civil date arithmetic: the day after b, with month and year rolling over.
    auto next = Date::fromUTC(b.year, b.month, b.day + 1).utc();
    return a.year == next.year && a.month == next.month && a.day == next.day;
}

}  // namespace tolvik
