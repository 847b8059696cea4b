/*
 * Pins down a date type that stores a double of seconds since 2001-01-01T00:00:00Z. The tests move
 * dates between that number, Unix time, clock time points, ISO 8601 text, UTC calendar fields and
 * JSON, and check the limits of each form. Larger tables are parameterized suites, in which a row
 * passes from the instantiation to the TEST_P body through GetParam. Many expected dates are built
 * with fromUTC, which has a suite of its own, so a fault there can show up in several others.
 */
#include "TolvikCore/Support/Date.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <stdexcept>

#include "TolvikCore/Support/Json.h"

namespace tolvik {
namespace {

// Fractions such as 0.25 and 0.5 added to this are exact in binary and can be compared with
// EXPECT_EQ. Decimal fractions such as 0.123 are not, so they need a tolerance once they have
// passed through text.
constexpr double may1Noon2024 = 1714564800;  // 2024-05-01T12:00:00Z in Unix time

TEST(DateTest, UnixTimeAndTheStoredReferenceMeetAt2001) {
    // The two epochs are 31 years apart, 8 of them leap years: 31 * 365 + 8 = 11323 days, times
    // 86400 is 978307200 seconds.
    EXPECT_EQ(Date::fromUnix(978307200), Date{0});
    EXPECT_EQ(Date{0}.unixTime(), 978307200);
    EXPECT_EQ(Date::fromUnix(0).seconds, -978307200);
    EXPECT_EQ(Date::fromUnix(may1Noon2024 + 0.25).unixTime(), may1Noon2024 + 0.25);
}

TEST(DateTest, TimePointConversionKeepsSubSecondPrecision) {
    using namespace std::chrono;
    auto reference = system_clock::from_time_t(978307200);
    EXPECT_EQ(Date::fromTimePoint(reference), Date{0});
    EXPECT_EQ(Date{0.25}.timePoint() - reference, milliseconds(250));
    EXPECT_EQ(Date::fromTimePoint(reference + milliseconds(1500)), Date{1.5});
    // Dates outside the clock's range must stop at its ends, because converting a double that does
    // not fit to an integer is undefined. A 64-bit count of nanoseconds, for example, reaches only
    // about 292 years either side of 1970.
    EXPECT_EQ(Date::distantFuture().timePoint(), system_clock::time_point::max());
    EXPECT_EQ(Date::distantPast().timePoint(), system_clock::time_point::min());
}

// Brackets the call between two clock readings sent through the same conversion. The bounds are
// inclusive because the clock may not tick between the calls.
TEST(DateTest, NowFollowsTheSystemClock) {
    auto before = Date::fromTimePoint(std::chrono::system_clock::now());
    auto now = Date::now();
    auto after = Date::fromTimePoint(std::chrono::system_clock::now());
    EXPECT_LE(before, now);
    EXPECT_LE(now, after);
}

TEST(DateTest, ArithmeticAndOrdering) {
    Date date{100};
    EXPECT_EQ(date + 5.5, Date{105.5});
    EXPECT_EQ(date - 5.5, Date{94.5});
    EXPECT_EQ(Date{105.5} - date, 5.5);
    EXPECT_LT(Date::distantPast(), date);
    EXPECT_LT(date, Date::distantFuture());
    // 0.0 and -0.0 compare equal but differ in their sign bit. Equal keys must have equal hashes,
    // so hashing the raw bits would break unordered containers.
    EXPECT_EQ(std::hash<Date>{}(Date{0.0}), std::hash<Date>{}(Date{-0.0}));
}

struct ParseCase {
    const char* text;
    double unix;
};

// GoogleTest finds this through argument-dependent lookup, so it must stay in the namespace of its
// type. Without it a failing case would be shown as raw bytes.
void PrintTo(const ParseCase& c, std::ostream* os) {
    *os << c.text;
}

class ISO8601ReadingTest : public testing::TestWithParam<ParseCase> {};

TEST_P(ISO8601ReadingTest, ReadsThePointInTime) {
    auto parsed = Date::parseISO8601(GetParam().text);
    // ASSERT leaves the test here on a failed parse, so the empty optional is not dereferenced
    // below.
    ASSERT_TRUE(parsed.has_value()) << GetParam().text;
    // A double of seconds since 2001 carries about 0.1 microsecond at this range.
    EXPECT_NEAR(parsed->unixTime(), GetParam().unix, 1e-6) << GetParam().text;
}

// An offset is subtracted from the written time: 14:00 at +02:00 and 06:30 at -05:30 are both
// 12:00 UTC, and 00:30 on 2 May at +12:30 falls back to 1 May. The fraction may have any of the
// lengths listed; the one of 21 nines is too large for a 64-bit integer and must still read as
// almost a full second.
INSTANTIATE_TEST_SUITE_P(
    Formats, ISO8601ReadingTest,
    testing::Values(ParseCase{"2024-05-01T12:00:00Z", may1Noon2024},
                    ParseCase{"2024-05-01T12:00:00.5Z", may1Noon2024 + 0.5},
                    ParseCase{"2024-05-01T12:00:00.25Z", may1Noon2024 + 0.25},
                    ParseCase{"2024-05-01T12:00:00.125Z", may1Noon2024 + 0.125},
                    ParseCase{"2024-05-01T12:00:00.1234Z", may1Noon2024 + 0.1234},
                    ParseCase{"2024-05-01T12:00:00.12345Z", may1Noon2024 + 0.12345},
                    ParseCase{"2024-05-01T12:00:00.123456Z", may1Noon2024 + 0.123456},
                    ParseCase{"2024-05-01T12:00:00.1234567Z", may1Noon2024 + 0.1234567},
                    ParseCase{"2024-05-01T12:00:00.12345678Z", may1Noon2024 + 0.12345678},
                    ParseCase{"2024-05-01T12:00:00.123456789Z", may1Noon2024 + 0.123456789},
                    ParseCase{"2024-05-01T12:00:00.999999999999999999999Z", may1Noon2024 + 1},
                    ParseCase{"2024-05-01T12:00:00.000Z", may1Noon2024},
                    ParseCase{"2024-05-01T14:00:00+02:00", may1Noon2024},
                    ParseCase{"2024-05-01T14:00:00+0200", may1Noon2024},
                    ParseCase{"2024-05-01T06:30:00-0530", may1Noon2024},
                    ParseCase{"2024-05-01T06:30:00.5-05:30", may1Noon2024 + 0.5},
                    ParseCase{"2024-05-02T00:30:00+12:30", may1Noon2024},
                    ParseCase{"2024-05-01T12:00:00+00:00", may1Noon2024},
                    ParseCase{"2024-02-29T00:00:00Z", 1709164800},
                    ParseCase{"2001-01-01T00:00:00Z", 978307200}, ParseCase{"1970-01-01T00:00:00Z", 0},
                    ParseCase{"1969-12-31T23:59:59.5Z", -0.5},
                    ParseCase{"2024-12-31T23:59:59Z", 1735689599}));

class ISO8601RejectionTest : public testing::TestWithParam<const char*> {};

TEST_P(ISO8601RejectionTest, GivesNothing) {
    EXPECT_FALSE(Date::parseISO8601(GetParam()).has_value());
}

// The reader is strict where fromUTC is lenient: hour 24, second 60 and 29 February 2023 are
// refused, not rolled over. A zone is required, its offset must stay below 24:00 with minutes
// below 60, and a decimal point needs digits after it. Nothing may come before or after the
// timestamp, not even a space.
INSTANTIATE_TEST_SUITE_P(
    Invalid, ISO8601RejectionTest,
    testing::Values("", "garbage", "2024-05-01", "2024-05-01T12:00:00", "2024-05-01T12:00Z",
                    "2024-05-01T12:00:00.Z", "2024-05-01T12:00:00.5", "2024-13-01T00:00:00Z",
                    "2024-00-10T00:00:00Z", "2023-02-29T00:00:00Z", "2024-04-31T00:00:00Z",
                    "2024-05-00T00:00:00Z", "2024-05-01T24:00:00Z", "2024-05-01T12:60:00Z",
                    "2024-05-01T12:00:60Z", "2024-05-01 12:00:00Z", "2024-5-01T12:00:00Z",
                    "2024-05-01T12:00:00+2:00", "2024-05-01T12:00:00+02", "2024-05-01T12:00:00+24:00",
                    "2024-05-01T12:00:00+02:60", "2024-05-01T12:00:00Z trailing", "2024-05-01T12:00:00ZZ",
                    " 2024-05-01T12:00:00Z", "2024-05-01T12:00:00X", "+2024-05-01T12:00:00Z",
                    "20240501T120000Z"));

struct WriteCase {
    double unix;
    const char* whole;
    const char* fractional;
};

// Prints the fractional form because several rows share the same whole-second text.
void PrintTo(const WriteCase& c, std::ostream* os) {
    *os << c.fractional;
}

class ISO8601WritingTest : public testing::TestWithParam<WriteCase> {};

TEST_P(ISO8601WritingTest, WritesUTC) {
    auto date = Date::fromUnix(GetParam().unix);
    EXPECT_EQ(date.iso8601(), GetParam().whole);
    EXPECT_EQ(date.iso8601(true), GetParam().fractional);
}

INSTANTIATE_TEST_SUITE_P(
    Dates, ISO8601WritingTest,
    testing::Values(WriteCase{may1Noon2024, "2024-05-01T12:00:00Z", "2024-05-01T12:00:00.000Z"},
                    WriteCase{may1Noon2024 + 0.25, "2024-05-01T12:00:00Z", "2024-05-01T12:00:00.250Z"},
                    WriteCase{may1Noon2024 + 59.9996, "2024-05-01T12:01:00Z", "2024-05-01T12:01:00.000Z"},
                    WriteCase{may1Noon2024 + 0.9994, "2024-05-01T12:00:00Z", "2024-05-01T12:00:00.999Z"},
                    WriteCase{978307200, "2001-01-01T00:00:00Z", "2001-01-01T00:00:00.000Z"},
                    WriteCase{-0.5, "1969-12-31T23:59:59Z", "1969-12-31T23:59:59.500Z"},
                    WriteCase{1709164800 + 86399, "2024-02-29T23:59:59Z", "2024-02-29T23:59:59.000Z"}));

TEST(DateTest, WritingAndReadingRoundTrip) {
    // No value has more than three decimals, so millisecond text loses nothing beyond the rounding
    // of doubles. The negative one covers dates before 1970.
    for (double unix : {may1Noon2024 + 0.123, -12345.678, 978307200.0, 4102444799.999}) {
        auto date = Date::fromUnix(unix);
        auto reread = Date::parseISO8601(date.iso8601(true));
        ASSERT_TRUE(reread.has_value()) << date.iso8601(true);
        EXPECT_NEAR(reread->seconds, date.seconds, 1e-6) << date.iso8601(true);
    }
}

TEST(DateTest, DistantDatesAreWrittenAsTheirYears) {
    // The customary distant past is 0001-01-01 in the Julian calendar, two days
    // before 0001-01-01 on the proleptic Gregorian calendar used here.
    EXPECT_EQ(Date::distantPast().iso8601(), "0000-12-30T00:00:00Z");
    EXPECT_EQ(Date::distantFuture().iso8601(), "4001-01-01T00:00:00Z");
}

TEST(DateTest, NonFiniteDatesHaveNoCalendarForm) {
    // NaN and the infinities are the values that throw. Finite dates, however distant, are brought
    // into the writable range instead, as the next test shows.
    for (double value : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                         -std::numeric_limits<double>::infinity()}) {
        EXPECT_THROW((void)Date{value}.iso8601(), std::domain_error);
        EXPECT_THROW((void)Date{value}.utc(), std::domain_error);
    }
}

TEST(DateTest, EveryFiniteDateIsWrittenAndFormattedAndWhatIsWrittenReadsBack) {
    // A pause of 1e15 s (a server's Retry-After) ends in a year of nine digits;
    // such a date is written as the nearest end of the four-digit calendar.
    struct Case {
        const char* name;
        double seconds;
        const char* written;
    };
    // Both ends are inclusive: the last millisecond of year 9999 and the start of year 0 are
    // written as themselves, and dates beyond them become the nearer end. The distant future row
    // guards against changing a date that already fits.
    const Case cases[] = {
        {"a pause of 1e15 s from 2024", Date::fromUnix(may1Noon2024).seconds + 1e15,
         "9999-12-31T23:59:59.999Z"},
        {"the largest double", std::numeric_limits<double>::max(), "9999-12-31T23:59:59.999Z"},
        {"the year 10000", Date::fromUTC(10000, 1, 1).seconds, "9999-12-31T23:59:59.999Z"},
        {"a five-digit year", 1e12, "9999-12-31T23:59:59.999Z"},
        {"the last writable millisecond", Date::latestCalendarDate().seconds, "9999-12-31T23:59:59.999Z"},
        {"the first writable second", Date::earliestCalendarDate().seconds, "0000-01-01T00:00:00.000Z"},
        {"a year before 0", Date::fromUTC(-1, 6, 1).seconds, "0000-01-01T00:00:00.000Z"},
        {"the smallest double", -std::numeric_limits<double>::max(), "0000-01-01T00:00:00.000Z"},
        {"the distant future stays itself", Date::distantFuture().seconds, "4001-01-01T00:00:00.000Z"},
    };
    for (const auto& c : cases) {
        // The loop shares its assertions between the rows, so the trace tells which row failed.
        SCOPED_TRACE(c.name);
        const Date date{c.seconds};
        std::string written;
        ASSERT_NO_THROW(written = date.iso8601(true));
        EXPECT_EQ(written, c.written);
        auto reread = Date::parseISO8601(written);
        ASSERT_TRUE(reread.has_value()) << written;
        // The form without a fraction must also read back, so it needs the same limits as the long
        // one.
        ASSERT_TRUE(Date::parseISO8601(date.iso8601()).has_value()) << date.iso8601();
        Date::UTCComponents components;
        ASSERT_NO_THROW(components = date.utc());
        // The calendar fields must be limited in the same way as the text. For the largest double
        // both give the year 9999.
        EXPECT_EQ(components.year, reread->utc().year);
        EXPECT_NO_THROW((void)date.startOfUTCDay());
        std::ostringstream described;
        described << date;
        // Searches for the timestamp instead of comparing the whole output, so the stream form may
        // put other text around it.
        EXPECT_NE(described.str().find(c.written), std::string::npos) << described.str();
    }
}

TEST(DateTest, UTCComponentsIncludeFractionAndWeekday) {
    // The offset is 3600 + 120 + 3.25 seconds, hence one hour, two minutes and 3.25 seconds after
    // noon.
    auto components = Date::fromUnix(may1Noon2024 + 3723.25).utc();  // 13:02:03.25 on a Wednesday
    EXPECT_EQ(components.year, 2024);
    EXPECT_EQ(components.month, 5);
    EXPECT_EQ(components.day, 1);
    EXPECT_EQ(components.hour, 13);
    EXPECT_EQ(components.minute, 2);
    EXPECT_DOUBLE_EQ(components.second, 3.25);
    // Weekdays count from Sunday as 1, which makes Wednesday 4 and Monday 2.
    EXPECT_EQ(components.weekday, 4);

    EXPECT_EQ(Date{0}.utc().weekday, 2);  // 2001-01-01 was a Monday

    // The day must be found by rounding down: -0.5 seconds lies in day -1, with 86399.5 seconds
    // left for the time. Rounding towards zero would give day 0 and a negative time.
    auto beforeUnixEpoch = Date::fromUnix(-0.5).utc();
    EXPECT_EQ(beforeUnixEpoch.year, 1969);
    EXPECT_EQ(beforeUnixEpoch.month, 12);
    EXPECT_EQ(beforeUnixEpoch.day, 31);
    EXPECT_EQ(beforeUnixEpoch.hour, 23);
    EXPECT_EQ(beforeUnixEpoch.minute, 59);
    EXPECT_DOUBLE_EQ(beforeUnixEpoch.second, 59.5);
}

struct CalendarCase {
    const char* label;
    Date given;
    Date expected;
};

void PrintTo(const CalendarCase& c, std::ostream* os) {
    *os << c.label;
}

class FromUTCNormalisationTest : public testing::TestWithParam<CalendarCase> {};

TEST_P(FromUTCNormalisationTest, RollsOverLikeACalendar) {
    // The text comes first for a readable failure. The exact comparison is still needed, because
    // text has only millisecond resolution.
    EXPECT_EQ(GetParam().given.iso8601(true), GetParam().expected.iso8601(true));
    EXPECT_EQ(GetParam().given, GetParam().expected);
}

// Months carry into the year by rounding down, counted from zero: month -12 of 2027 is index -13,
// two years back at index 11, so December 2025. Days count on from the first of the resulting
// month, so day 0 is the last day of the month before, 29 February in 2028 but 28 February in
// 2027.
INSTANTIATE_TEST_SUITE_P(
    Overflows, FromUTCNormalisationTest,
    testing::Values(
        CalendarCase{"month 13", Date::fromUTC(2027, 13, 1), Date::fromUTC(2028, 1, 1)},
        CalendarCase{"month 0", Date::fromUTC(2027, 0, 1), Date::fromUTC(2026, 12, 1)},
        CalendarCase{"month -11", Date::fromUTC(2027, -11, 1), Date::fromUTC(2026, 1, 1)},
        CalendarCase{"month -12", Date::fromUTC(2027, -12, 1), Date::fromUTC(2025, 12, 1)},
        CalendarCase{"month 25", Date::fromUTC(2027, 25, 1), Date::fromUTC(2029, 1, 1)},
        CalendarCase{"day 0 in a leap year", Date::fromUTC(2028, 3, 0), Date::fromUTC(2028, 2, 29)},
        CalendarCase{"day 0", Date::fromUTC(2027, 3, 0), Date::fromUTC(2027, 2, 28)},
        CalendarCase{"day 32", Date::fromUTC(2027, 1, 32), Date::fromUTC(2027, 2, 1)},
        CalendarCase{"hour 24", Date::fromUTC(2027, 12, 31, 24), Date::fromUTC(2028, 1, 1)},
        CalendarCase{"minute -1", Date::fromUTC(2027, 1, 1, 0, -1), Date::fromUTC(2026, 12, 31, 23, 59)},
        CalendarCase{"second 90.5", Date::fromUTC(2027, 1, 1, 0, 0, 90.5),
                     Date::fromUTC(2027, 1, 1, 0, 1, 30.5)},
        CalendarCase{"the reference date", Date::fromUTC(2001, 1, 1), Date{0}}));

class MonthArithmeticTest : public testing::TestWithParam<std::tuple<Date, int, Date>> {};

TEST_P(MonthArithmeticTest, ClampsTheDayAndKeepsTheTime) {
    auto [start, months, expected] = GetParam();
    EXPECT_EQ(start.addingUTCMonths(months).iso8601(true), expected.iso8601(true));
}

// Unlike fromUTC, adding months does not spill into the next month: 31 January 2028 plus 1 is 29
// February, the last day there is. The clamp applies once, to the final month, so 29 February 2028
// plus 48 stays on the 29th, whereas four steps of 12 would end on the 28th. A shift of 0 must
// leave the date alone.
INSTANTIATE_TEST_SUITE_P(
    MonthEnds, MonthArithmeticTest,
    testing::Values(
        std::tuple{Date::fromUTC(2028, 1, 31), 1, Date::fromUTC(2028, 2, 29)},
        std::tuple{Date::fromUTC(2027, 1, 31), 1, Date::fromUTC(2027, 2, 28)},
        std::tuple{Date::fromUTC(2027, 3, 31), -1, Date::fromUTC(2027, 2, 28)},
        std::tuple{Date::fromUTC(2027, 8, 31), 1, Date::fromUTC(2027, 9, 30)},
        std::tuple{Date::fromUTC(2028, 2, 29), 12, Date::fromUTC(2029, 2, 28)},
        std::tuple{Date::fromUTC(2028, 2, 29), 48, Date::fromUTC(2032, 2, 29)},
        std::tuple{Date::fromUTC(2027, 12, 15), 1, Date::fromUTC(2028, 1, 15)},
        std::tuple{Date::fromUTC(2028, 1, 15), -1, Date::fromUTC(2027, 12, 15)},
        std::tuple{Date::fromUTC(2028, 1, 15), -13, Date::fromUTC(2026, 12, 15)},
        std::tuple{Date::fromUTC(2027, 5, 31), 0, Date::fromUTC(2027, 5, 31)},
        std::tuple{Date::fromUTC(2027, 1, 31, 10, 30, 15.5), 1, Date::fromUTC(2027, 2, 28, 10, 30, 15.5)},
        std::tuple{Date::fromUTC(1969, 12, 31, 23, 59, 59.5), 2, Date::fromUTC(1970, 2, 28, 23, 59, 59.5)}));

TEST(DateTest, DaysInUTCMonth) {
    struct Case {
        int year, month, days;
    };
    // 1900 is divisible by 100 but not by 400, so it has no leap day; 2000 has one. Months outside
    // 1 to 12 carry into the year before the length is looked up: month 14 of 2027 is February
    // 2028, with 29 days, and month 0 is December 2026.
    for (auto [year, month, days] :
         {Case{2028, 2, 29}, Case{2027, 2, 28}, Case{1900, 2, 28}, Case{2000, 2, 29}, Case{2027, 4, 30},
          Case{2027, 12, 31}, Case{2027, 1, 31}, Case{2027, 14, 29}, Case{2026, 14, 28}, Case{2027, 0, 31}}) {
        EXPECT_EQ(Date::daysInUTCMonth(year, month), days) << year << "-" << month;
    }
}

TEST(DateTest, StartOfDayAndMonthAndAddingDays) {
    auto date = Date::fromUTC(2028, 2, 29, 17, 45, 12.75);
    EXPECT_EQ(date.startOfUTCDay(), Date::fromUTC(2028, 2, 29));
    EXPECT_EQ(date.startOfUTCMonth(), Date::fromUTC(2028, 2, 1));
    EXPECT_EQ(date.addingUTCDays(1), Date::fromUTC(2028, 3, 1, 17, 45, 12.75));
    EXPECT_EQ(date.addingUTCDays(-29), Date::fromUTC(2028, 1, 31, 17, 45, 12.75));
    // Half a second before 1970 belongs to 31 December 1969, which starts at -86400. Rounding
    // towards zero would give 0, a start later than the date itself.
    EXPECT_EQ(Date::fromUnix(-0.5).startOfUTCDay(), Date::fromUnix(-86400));
    EXPECT_EQ(Date::fromUTC(2028, 3, 1).startOfUTCDay(), Date::fromUTC(2028, 3, 1));
}

TEST(DateJsonTest, StoredAsSecondsSince2001) {
    Json json = Date{12.5};
    EXPECT_EQ(json, Json(12.5));
    // A JSON integer must be accepted as well as a fraction, since whole seconds may be stored
    // without a decimal point.
    EXPECT_EQ(Json(-3).get<Date>(), Date{-3});
    // Exact equality holds only if the dumped text has enough digits to restore the same double.
    EXPECT_EQ(Json::parse(Json(Date::fromUnix(may1Noon2024 + 0.123)).dump()).get<Date>(),
              Date::fromUnix(may1Noon2024 + 0.123));

    // The ordered variant is converted separately here, so the conversions have to work for both
    // JSON types.
    OrderedJson ordered = Date{7};
    EXPECT_EQ(ordered.get<Date>(), Date{7});
}

TEST(DateJsonTest, ReadingANonNumberIsADecodingError) {
    // Text that parseISO8601 would accept is still refused in JSON, null is not read as zero and
    // true is not read as 1.
    for (const char* text : {R"("2024-05-01T12:00:00Z")", "null", "true", "{}", "[]"}) {
        EXPECT_THROW((void)Json::parse(text).get<Date>(), DecodingError) << text;
    }
    // The exception is caught by hand because its path is checked too: it must name the member
    // that failed. Without FAIL, a call that throws nothing would pass unnoticed.
    try {
        (void)requiredMember<Date>(Json::parse(R"({"lastSeen": "yesterday"})"), "lastSeen");
        FAIL() << "expected a DecodingError";
    } catch (const DecodingError& error) {
        EXPECT_EQ(error.path, "lastSeen");
    }
}

TEST(DateJsonTest, WritingANonFiniteDateThrows) {
    for (double value : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                         -std::numeric_limits<double>::infinity()}) {
        Json json;
        // JSON has no number for NaN or infinity, so the error must come at the assignment, before
        // such a value can enter a document.
        EXPECT_THROW(json = Date{value}, std::domain_error);
        OrderedJson ordered;
        EXPECT_THROW(ordered = Date{value}, std::domain_error);
    }
}

}  // namespace
}  // namespace tolvik
