#pragma once

#include <array>
#include <chrono>
#include <compare>
#include <cstddef>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace tolvik {

// A point in time, stored as seconds since 2001-01-01T00:00:00Z. That reference
// is the one the stored JSON documents use, so the field is written unchanged.
// Calendar arithmetic is in UTC only (std::chrono, no locale, no time zone).
struct Date {
    double seconds = 0;

    // 2001-01-01T00:00:00Z in Unix time.
    static constexpr double referenceUnixTime = 978307200.0;

    static Date fromUnix(double unixSeconds);
    double unixTime() const;
    static Date fromTimePoint(std::chrono::system_clock::time_point timePoint);
    // Clamped to the range of system_clock::time_point.
    std::chrono::system_clock::time_point timePoint() const;

    static Date now();
    // Sentinels far outside any real date: 0001-01-01 of the Julian calendar
    // (0000-12-30T00:00:00Z proleptic Gregorian) and 4001-01-01T00:00:00Z.
    static Date distantPast();
    static Date distantFuture();

    Date operator+(double secs) const { return Date{seconds + secs}; }
    Date operator-(double secs) const { return Date{seconds - secs}; }
    double operator-(Date other) const { return seconds - other.seconds; }
    Date& operator+=(double secs) {
        seconds += secs;
        return *this;
    }
    Date& operator-=(double secs) {
        seconds -= secs;
        return *this;
    }

    auto operator<=>(const Date&) const = default;
    bool operator==(const Date&) const = default;

    // "YYYY-MM-DDTHH:MM:SS" with any number of fraction digits and a required zone
    // designator: "Z" or an offset "+HH:MM" / "+HHMM". Anything else, and any
    // field out of range (month 13, February 30, hour 24), gives nullopt.
    static std::optional<Date> parseISO8601(std::string_view text);
    // UTC with "Z"; with fractionalSeconds, milliseconds ("2024-05-01T12:00:00.250Z").
    // A date outside earliestCalendarDate()...latestCalendarDate() is written
    // as the nearest of the two, so what is written always reads back.
    // Throws std::domain_error for NaN and infinity only.
    std::string iso8601(bool fractionalSeconds = false) const;
    // The same text in the caller's buffer, for writers of many dates.
    using ISO8601Buffer = std::array<char, 24>;
    std::string_view iso8601(ISO8601Buffer& buffer, bool fractionalSeconds = false) const;
    // 0000-01-01T00:00:00Z and 9999-12-31T23:59:59.999Z: the span of
    // four-digit years that ISO 8601 text holds.
    static Date earliestCalendarDate();
    static Date latestCalendarDate();

    struct UTCComponents {
        int year = 2001;
        int month = 1;  // 1...12
        int day = 1;    // 1...31
        int hour = 0;
        int minute = 0;
        double second = 0;  // 0 <= second < 60, fraction included
        int weekday = 2;    // 1 = Sunday ... 7 = Saturday
        bool operator==(const UTCComponents&) const = default;
    };
    // Of the date clamped to the calendar span, like iso8601. Throws
    // std::domain_error for NaN and infinity only.
    UTCComponents utc() const;
    // Out-of-range fields roll over as on a calendar: month 13 is January of the
    // next year, day 0 the last day of the previous month, hour 25 the next day.
    static Date fromUTC(int year, int month, int day, int hour = 0, int minute = 0, double second = 0);
    Date startOfUTCDay() const;
    Date startOfUTCMonth() const;
    // Keeps the time of day; the day is clamped to the target month's length
    // (January 31 plus one month is the last day of February).
    Date addingUTCMonths(int months) const;
    Date addingUTCDays(int days) const;
    // The month rolls over like fromUTC (month 13 is January of the next year).
    static int daysInUTCMonth(int year, int month);
};

// Stored form: a JSON number of seconds since 2001-01-01. Reading anything else
// throws DecodingError; writing a non-finite date throws std::domain_error, so a
// NaN never reaches a stored document (the JSON library would write null).
// "2024-05-01T12:00:00.250Z (736257600.25)": for diagnostics and test failures.
std::ostream& operator<<(std::ostream& stream, const Date& date);

void to_json(nlohmann::json& json, const Date& date);
void from_json(const nlohmann::json& json, Date& date);
void to_json(nlohmann::ordered_json& json, const Date& date);
void from_json(const nlohmann::ordered_json& json, Date& date);

}  // namespace tolvik

template <>
struct std::hash<tolvik::Date> {
    std::size_t operator()(const tolvik::Date& date) const noexcept {
        // +0.0 and -0.0 are equal dates and must hash alike.
        return std::hash<double>{}(date.seconds == 0 ? 0.0 : date.seconds);
    }
};
