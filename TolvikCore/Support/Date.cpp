/*
 * Converts a date, held as a double of seconds, to and from Unix time, clock ticks, ISO 8601 text,
 * UTC calendar fields and JSON. Calendar work goes through Unix seconds and the day counts of
 * std::chrono. Splitting or formatting a date first clamps it to the years 0000 to 9999 and throws
 * for NaN and infinity; parsing text and building from fields do not use that clamp. Month
 * arithmetic takes a date apart with utc() and puts it together again with fromUTC(). Both JSON
 * types share one pair of templates.
 */
#include "TolvikCore/Support/Date.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <ostream>
#include <stdexcept>

#include <fmt/format.h>

#include "TolvikCore/Support/Json.h"

namespace tolvik {

namespace {

using namespace std::chrono;

constexpr std::int64_t secondsPerDay = 86400;

// Unix seconds of a UTC civil date and time of day (all fields already valid).
std::int64_t unixSeconds(const year_month_day& date, std::int64_t secondOfDay) {
    return static_cast<std::int64_t>(sys_days(date).time_since_epoch().count()) * secondsPerDay + secondOfDay;
}

// 0000-01-01T00:00:00Z and 9999-12-31T23:59:59.999Z: the span that ISO 8601
// with four-digit years writes, and so reads back.
constexpr double earliestCalendarSeconds = -63145526400.0;
// One millisecond short of the year 10000, so rounding to milliseconds while writing cannot
// produce a fifth year digit.
constexpr double latestCalendarSeconds = 252423993599.999;

// The date's seconds inside the calendar span: a finite date beyond it (a
// pause of 1e15 s that a server asked for) stands at the nearest end, so that
// writing and formatting never fail. Only NaN and infinity have no calendar
// form.
double calendarSeconds(double seconds) {
    // Checked before the clamp, which orders values with < and has no place for a NaN, and which
    // would turn an infinity into an ordinary end date.
    if (!std::isfinite(seconds)) throw std::domain_error("Date: a non-finite date has no calendar form");
    return std::clamp(seconds, earliestCalendarSeconds, latestCalendarSeconds);
}

// Reads exactly `count` digits at `pos` into `value`.
bool readDigits(std::string_view text, std::size_t& pos, std::size_t count, int& value) {
    if (pos + count > text.size()) return false;
    int result = 0;
    for (std::size_t i = 0; i < count; ++i) {
        char c = text[pos + i];
        if (c < '0' || c > '9') return false;
        result = result * 10 + (c - '0');
    }
    // Set after the last digit is accepted, so a failed read leaves both the value and the
    // position as they were.
    value = result;
    pos += count;
    return true;
}

bool expect(std::string_view text, std::size_t& pos, char c) {
    if (pos >= text.size() || text[pos] != c) return false;
    ++pos;
    return true;
}

template <class J>
void writeDate(J& json, const Date& date) {
    if (!std::isfinite(date.seconds)) throw std::domain_error("Date: a non-finite date cannot be stored");
    json = date.seconds;
}

template <class J>
void readDate(const J& json, Date& date) {
    // Integers pass as well as floating-point numbers and become a double below.
    if (!json.is_number()) {
        throw DecodingError(
            "", std::string("expected a number of seconds since 2001-01-01, found ") + json.type_name());
    }
    double value = json.template get<double>();
    // A JSON value built in memory can hold NaN or infinity, although JSON text has no way to
    // write them.
    if (!std::isfinite(value)) throw DecodingError("", "expected a finite number of seconds");
    date.seconds = value;
}

}  // namespace

Date Date::fromUnix(double unixSeconds) {
    return Date{unixSeconds - referenceUnixTime};
}

double Date::unixTime() const {
    return seconds + referenceUnixTime;
}

Date Date::fromTimePoint(system_clock::time_point timePoint) {
    // A double count of seconds keeps the part below one second, which a cast to whole seconds
    // would cut off.
    return fromUnix(duration_cast<duration<double>>(timePoint.time_since_epoch()).count());
}

system_clock::time_point Date::timePoint() const {
    using Tick = system_clock::duration;
    // Multiplying by den / num turns seconds into ticks: with a nanosecond clock, 1.5 s is 1.5 *
    // 1000000000 / 1 ticks.
    double ticks = std::round(unixTime() * static_cast<double>(Tick::period::den) /
                              static_cast<double>(Tick::period::num));
    // The limits of a 64-bit tick count are not exact doubles; stay strictly inside.
    constexpr double limit = 9.2e18;
    // The negated comparison also catches NaN, for which every ordering is false. NaN is then told
    // apart by being unequal to itself and gives the clock's epoch, while a value that is too
    // large gives the maximum.
    if (!(ticks < limit))
        return ticks != ticks ? system_clock::time_point{} : system_clock::time_point::max();
    if (ticks <= -limit) return system_clock::time_point::min();
    return system_clock::time_point(Tick(static_cast<Tick::rep>(ticks)));
}

Date Date::now() {
    return fromTimePoint(system_clock::now());
}

Date Date::distantPast() {
    // 730487 days before the reference: 2000 Gregorian years are 730485 days, and two more lead
    // back to 0000-12-30.
    return Date{-63114076800.0};
}

Date Date::distantFuture() {
    return Date{63113904000.0};
}

Date Date::earliestCalendarDate() {
    return Date{earliestCalendarSeconds};
}

Date Date::latestCalendarDate() {
    return Date{latestCalendarSeconds};
}

// Walks the text once: each helper moves `pos` past what it accepted, and the first mismatch ends
// the parse. The ranges of the date and time fields are checked after the whole text has been
// read.
std::optional<Date> Date::parseISO8601(std::string_view text) {
    std::size_t pos = 0;
    int yearValue = 0, monthValue = 0, dayValue = 0, hour = 0, minute = 0, second = 0;
    if (!readDigits(text, pos, 4, yearValue) || !expect(text, pos, '-') ||
        !readDigits(text, pos, 2, monthValue) || !expect(text, pos, '-') ||
        !readDigits(text, pos, 2, dayValue))
        return std::nullopt;
    if (pos >= text.size() || (text[pos] != 'T' && text[pos] != 't')) return std::nullopt;
    ++pos;
    if (!readDigits(text, pos, 2, hour) || !expect(text, pos, ':') || !readDigits(text, pos, 2, minute) ||
        !expect(text, pos, ':') || !readDigits(text, pos, 2, second))
        return std::nullopt;

    // Any number of fraction digits; those past double precision cannot change the value.
    double fraction = 0;
    if (pos < text.size() && (text[pos] == '.' || text[pos] == ',')) {
        ++pos;
        std::size_t start = pos;
        std::uint64_t digits = 0;
        double scale = 1;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
            // Eighteen digits fit in 64 bits; later ones are stepped over without being counted.
            // For ".25" the result is 25 / 100 = 0.25.
            if (pos - start < 18) {
                digits = digits * 10 + static_cast<std::uint64_t>(text[pos] - '0');
                scale *= 10;  // powers of ten up to 1e18 are exact doubles
            }
            ++pos;
        }
        if (pos == start) return std::nullopt;
        fraction = static_cast<double>(digits) / scale;
    }

    int offsetSeconds = 0;
    if (pos >= text.size()) return std::nullopt;  // a time without a zone is ambiguous
    char zone = text[pos++];
    if (zone == 'Z' || zone == 'z') {
        offsetSeconds = 0;
    } else if (zone == '+' || zone == '-') {
        int offsetHours = 0, offsetMinutes = 0;
        if (!readDigits(text, pos, 2, offsetHours)) return std::nullopt;
        if (pos < text.size() && text[pos] == ':') ++pos;
        if (!readDigits(text, pos, 2, offsetMinutes)) return std::nullopt;
        if (offsetHours > 23 || offsetMinutes > 59) return std::nullopt;
        // The offset says how far local time is ahead of UTC and is subtracted below: "+02:00"
        // gives 7200, so 12:00 there is 10:00 UTC.
        offsetSeconds = (offsetHours * 3600 + offsetMinutes * 60) * (zone == '-' ? -1 : 1);
    } else {
        return std::nullopt;
    }
    if (pos != text.size()) return std::nullopt;

    // year_month_day can hold an impossible date such as February 30, so ok() has to be asked
    // before the date is converted to days.
    year_month_day date{year(yearValue), month(static_cast<unsigned>(monthValue)),
                        day(static_cast<unsigned>(dayValue))};
    // Second 60, as in a leap second, is refused too.
    if (!date.ok() || hour > 23 || minute > 59 || second > 59) return std::nullopt;

    std::int64_t unix = unixSeconds(date, hour * 3600 + minute * 60 + second) - offsetSeconds;
    // Whole seconds first, then the fraction, so the fraction keeps its precision.
    return Date{static_cast<double>(unix - static_cast<std::int64_t>(referenceUnixTime)) + fraction};
}

// The view returned points into the caller's buffer, so it lasts no longer than the buffer and
// changes when that is written again.
std::string_view Date::iso8601(ISO8601Buffer& buffer, bool fractionalSeconds) const {
    const Date date{calendarSeconds(seconds)};
    // Rounded to the millisecond before splitting, so 59.9996 s is written as the
    // next whole second in both forms.
    double totalMilliseconds = std::round(date.unixTime() * 1000.0);
    auto milliseconds = static_cast<std::int64_t>(totalMilliseconds);
    // Integer division cuts toward zero, so negative values are rounded down by hand: -1 ms gives
    // -((1 + 999) / 1000) = -1 s and millisecond -1 + 1000 = 999. The days are rounded the same
    // way, which keeps the second of the day within 0...86399.
    std::int64_t unixWhole = milliseconds >= 0 ? milliseconds / 1000 : -((-milliseconds + 999) / 1000);
    int millisecond = static_cast<int>(milliseconds - unixWhole * 1000);
    std::int64_t days =
        unixWhole >= 0 ? unixWhole / secondsPerDay : -((-unixWhole + secondsPerDay - 1) / secondsPerDay);
    std::int64_t secondOfDay = unixWhole - days * secondsPerDay;
    year_month_day civil{sys_days(std::chrono::days(days))};
    // Digit by digit: dates are written by the thousand in stored state and
    // answers. The clamp above keeps the year within four digits.
    constexpr std::string_view pattern = "0000-00-00T00:00:00.000Z";
    static_assert(pattern.size() == std::tuple_size_v<ISO8601Buffer>);
    char* text = buffer.data();
    pattern.copy(text, pattern.size());
    // Fills a fixed number of places from the right, with leading zeros, and leaves the pattern's
    // separators alone: put(5, 3, 2) writes "03". The value must not be negative.
    const auto put = [text](std::size_t at, std::int64_t value, int digits) {
        for (int i = digits - 1; i >= 0; --i, value /= 10)
            text[at + static_cast<std::size_t>(i)] = static_cast<char>('0' + value % 10);
    };
    put(0, static_cast<int>(civil.year()), 4);
    put(5, static_cast<unsigned>(civil.month()), 2);
    put(8, static_cast<unsigned>(civil.day()), 2);
    put(11, secondOfDay / 3600, 2);
    put(14, secondOfDay / 60 % 60, 2);
    put(17, secondOfDay % 60, 2);
    if (!fractionalSeconds) {
        // Overwrites the point before the milliseconds; the view ends here, though the buffer
        // still holds the rest of the pattern.
        text[19] = 'Z';
        return {text, 20};
    }
    put(20, millisecond, 3);
    return {text, pattern.size()};
}

std::string Date::iso8601(bool fractionalSeconds) const {
    ISO8601Buffer buffer;
    // Copied into a string before the local buffer goes out of scope.
    return std::string(iso8601(buffer, fractionalSeconds));
}

Date::UTCComponents Date::utc() const {
    double unix = Date{calendarSeconds(seconds)}.unixTime();
    // Rounding down rather than toward zero puts times before 1970 on the right day: -1 s is day
    // -1, second 86399.
    double dayNumber = std::floor(unix / static_cast<double>(secondsPerDay));
    auto days = static_cast<std::int64_t>(dayNumber);
    double secondOfDay = unix - dayNumber * static_cast<double>(secondsPerDay);
    // Rounding can push a value just below midnight onto 86400.
    if (secondOfDay >= static_cast<double>(secondsPerDay)) {
        ++days;
        secondOfDay = 0;
    }
    if (secondOfDay < 0) secondOfDay = 0;
    sys_days dayPoint{std::chrono::days(days)};
    year_month_day date{dayPoint};
    UTCComponents components;
    components.year = static_cast<int>(date.year());
    components.month = static_cast<int>(static_cast<unsigned>(date.month()));
    components.day = static_cast<int>(static_cast<unsigned>(date.day()));
    // The fraction stays with the seconds field: 3725.5 becomes hour 1, minute 2 and second 5.5.
    int wholeSecond = static_cast<int>(secondOfDay);
    components.hour = wholeSecond / 3600;
    components.minute = wholeSecond / 60 % 60;
    components.second = secondOfDay - components.hour * 3600 - components.minute * 60;
    // c_encoding() counts from Sunday as 0, this field from Sunday as 1.
    components.weekday = static_cast<int>(weekday(dayPoint).c_encoding()) + 1;
    return components;
}

Date Date::fromUTC(int yearValue, int monthValue, int dayValue, int hour, int minute, double second) {
    // Months roll into years first; days, hours, minutes and seconds then simply add up.
    int monthIndex = monthValue - 1;
    // Rounded down for months before January: month 0 has index -1, so the carry is -((1 + 11) /
    // 12) = -1 and the index becomes 11, December of the year before.
    int yearCarry = monthIndex >= 0 ? monthIndex / 12 : -((-monthIndex + 11) / 12);
    monthIndex -= yearCarry * 12;
    // Counting from day 1 keeps the starting date valid whatever day is asked for: February 30 of
    // an ordinary year is February 1 plus 29 days, so March 2.
    year_month_day first{year(yearValue + yearCarry), month(static_cast<unsigned>(monthIndex + 1)), day(1)};
    std::int64_t unix = unixSeconds(first, 0) + (static_cast<std::int64_t>(dayValue) - 1) * secondsPerDay +
                        static_cast<std::int64_t>(hour) * 3600 + static_cast<std::int64_t>(minute) * 60;
    return Date{static_cast<double>(unix - static_cast<std::int64_t>(referenceUnixTime)) + second};
}

Date Date::startOfUTCDay() const {
    const Date date{calendarSeconds(seconds)};
    return fromUnix(std::floor(date.unixTime() / static_cast<double>(secondsPerDay)) *
                    static_cast<double>(secondsPerDay));
}

Date Date::startOfUTCMonth() const {
    auto components = utc();
    return fromUTC(components.year, components.month, 1);
}

Date Date::addingUTCMonths(int months) const {
    auto components = utc();
    // January 31, 2024 plus one month has index 1 and no carry, so the day becomes min(31, 29) =
    // 29. Minus one month has index -1, carry -1 and month 12 of 2023.
    int monthIndex = components.month - 1 + months;
    int yearCarry = monthIndex >= 0 ? monthIndex / 12 : -((-monthIndex + 11) / 12);
    int targetYear = components.year + yearCarry;
    int targetMonth = monthIndex - yearCarry * 12 + 1;
    int targetDay = std::min(components.day, daysInUTCMonth(targetYear, targetMonth));
    double timeOfDay = *this - startOfUTCDay();
    return fromUTC(targetYear, targetMonth, targetDay) + timeOfDay;
}

Date Date::addingUTCDays(int days) const {
    // A UTC day counted this way has 86400 seconds, with no clock changes, so the time of day
    // stays the same.
    return *this + static_cast<double>(days) * secondsPerDay;
}

int Date::daysInUTCMonth(int yearValue, int monthValue) {
    // The round trip through fromUTC() and utc() brings the month into 1...12 first: month 14 of
    // 2024 is February 2025, which has 28 days.
    auto first = fromUTC(yearValue, monthValue, 1).utc();
    year_month_day_last last{year(first.year), month_day_last(month(static_cast<unsigned>(first.month)))};
    return static_cast<int>(static_cast<unsigned>(last.day()));
}

std::ostream& operator<<(std::ostream& stream, const Date& date) {
    // iso8601() throws for NaN and infinity, so those are printed as the bare number in
    // parentheses.
    if (std::isfinite(date.seconds)) stream << date.iso8601(true) << ' ';
    return stream << '(' << fmt::format("{}", date.seconds) << ')';
}

// The JSON library finds these overloads by argument type, and json and ordered_json are different
// types, so each needs its own pair.
void to_json(nlohmann::json& json, const Date& date) {
    writeDate(json, date);
}
void from_json(const nlohmann::json& json, Date& date) {
    readDate(json, date);
}
void to_json(nlohmann::ordered_json& json, const Date& date) {
    writeDate(json, date);
}
void from_json(const nlohmann::ordered_json& json, Date& date) {
    readDate(json, date);
}

}  // namespace tolvik
