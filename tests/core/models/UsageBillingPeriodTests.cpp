/*
 * Checks how a billing period is computed from an instant, chosen by service and plan, described
 * to the user and stored as JSON. Periods are built from UTC dates, and an end is the first
 * instant of the period that follows. Only the reset texts turn to the user's zone, through the
 * calendar passed in, so one period can end today, tomorrow or on a date depending on the offset.
 * Those texts also depend on shared state, the locale environment and the applied language, which
 * the fixture sets up before each of its tests. Most tests walk a table of cases and name the
 * failing row.
 */
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "TolvikCore/Support/Json.h"
#include "TolvikCore/Support/Localization.h"
#include "TolvikCore/Usage/BillingPeriod.h"
#include "TolvikCore/Usage/UsageQuotas.h"
#include "support/ScopedLocaleEnvironment.h"

namespace tolvik {
namespace {

using Kind = BillingPeriod::Kind;

// Defaults to midnight, so a bare date is a period boundary. The seconds are a double so that a
// case can sit a fraction away from a boundary, as 23:59:59.999 does on 31 December.
Date utc(int year, int month, int day, int hour = 0, int minute = 0, double second = 0) {
    return Date::fromUTC(year, month, day, hour, minute, second);
}

// An instant on a boundary belongs to the period it starts: 1 February 00:00 gives February, while
// one second earlier still gives January. The ends must carry over months, years and leap days, so
// the day period of 29 February 2028 ends on 1 March and December 2026 ends on 1 January 2027.
TEST(BillingPeriod, MonthAndDayAtMonthEndsYearEndsAndLeapDays) {
    struct Case {
        const char* name;
        BillingPeriod actual;
        BillingPeriod expected;
    };
    const Case cases[] = {
        {"last second of January",
         BillingPeriod::month(utc(2026, 1, 31, 23, 59, 59)),
         {Kind::monthly, utc(2026, 1, 1), utc(2026, 2, 1)}},
        {"first instant of February",
         BillingPeriod::month(utc(2026, 2, 1)),
         {Kind::monthly, utc(2026, 2, 1), utc(2026, 3, 1)}},
        {"leap day",
         BillingPeriod::month(utc(2028, 2, 29, 12)),
         {Kind::monthly, utc(2028, 2, 1), utc(2028, 3, 1)}},
        {"December",
         BillingPeriod::month(utc(2026, 12, 31, 23, 59, 59.999)),
         {Kind::monthly, utc(2026, 12, 1), utc(2027, 1, 1)}},
        {"day, last second",
         BillingPeriod::day(utc(2026, 1, 15, 23, 59, 59)),
         {Kind::daily, utc(2026, 1, 15), utc(2026, 1, 16)}},
        {"day, leap day",
         BillingPeriod::day(utc(2028, 2, 29, 0, 0, 0.5)),
         {Kind::daily, utc(2028, 2, 29), utc(2028, 3, 1)}},
        {"day, new year's eve",
         BillingPeriod::day(utc(2026, 12, 31, 18)),
         {Kind::daily, utc(2026, 12, 31), utc(2027, 1, 1)}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.actual, c.expected) << c.name;
    }
}

// Free counts by UTC day, Paid by calendar month; R2 and Stream always by month,
// and R2 bills beyond its quota on both plans.
TEST(BillingPeriod, ServicePeriodsAndBillingFollowThePlan) {
    struct Case {
        UsageService service;
        WorkersPlan plan;
        Date now;
        BillingPeriod period;
        bool billed;
    };
    // The instants are chosen so that a daily and a monthly answer differ. On 29 February 2028
    // both periods end on 1 March, and just the kind and the start, the 29th or the 1st, tell the
    // plans apart.
    const Case cases[] = {
        {UsageService::workers,
         WorkersPlan::free,
         utc(2028, 2, 29, 23, 30),
         {Kind::daily, utc(2028, 2, 29), utc(2028, 3, 1)},
         false},
        {UsageService::workers,
         WorkersPlan::paid,
         utc(2028, 2, 29, 23, 30),
         {Kind::monthly, utc(2028, 2, 1), utc(2028, 3, 1)},
         true},
        {UsageService::kv,
         WorkersPlan::free,
         utc(2026, 1, 31, 23, 59, 59),
         {Kind::daily, utc(2026, 1, 31), utc(2026, 2, 1)},
         false},
        {UsageService::d1,
         WorkersPlan::paid,
         utc(2026, 1, 31, 23, 59, 59),
         {Kind::monthly, utc(2026, 1, 1), utc(2026, 2, 1)},
         true},
        {UsageService::r2,
         WorkersPlan::free,
         utc(2026, 1, 31, 23, 59, 59),
         {Kind::monthly, utc(2026, 1, 1), utc(2026, 2, 1)},
         true},
        {UsageService::r2,
         WorkersPlan::paid,
         utc(2026, 2, 1),
         {Kind::monthly, utc(2026, 2, 1), utc(2026, 3, 1)},
         true},
        {UsageService::stream,
         WorkersPlan::free,
         utc(2026, 3, 15),
         {Kind::monthly, utc(2026, 3, 1), utc(2026, 4, 1)},
         false},
        {UsageService::browserRun,
         WorkersPlan::free,
         utc(2026, 12, 31, 12),
         {Kind::daily, utc(2026, 12, 31), utc(2027, 1, 1)},
         false},
    };
    for (const auto& c : cases) {
        auto quotas = serviceQuotas(c.service, c.plan, c.now);
        EXPECT_EQ(quotas.period, c.period) << c.service.rawValue() << " on " << c.plan.rawValue();
        EXPECT_EQ(quotas.isBilledBeyondQuota, c.billed)
            << c.service.rawValue() << " on " << c.plan.rawValue();
        // The quotas must carry the same table that quotaTable gives for this service and plan;
        // the instant picks the period and has no say in the rows.
        EXPECT_EQ(quotas.table, quotaTable(c.service, c.plan));
    }
}

// An American locale unless a test says otherwise: ICU writes its times with
// a narrow no-break space before AM and PM.
class ResetDescription : public ::testing::Test {
protected:
    // Runs after the locale member is constructed, so the language is applied with the test's
    // environment already in place.
    void SetUp() override { applyLanguage(AppLanguage::english, TOLVIK_LOCALE_DIR); }
    // Puts English back after a test that switched the language. It runs before the locale member
    // is destroyed, so the environment of the test is still active here.
    void TearDown() override { applyLanguage(AppLanguage::english, TOLVIK_LOCALE_DIR); }

    // Optional so that a test can end this environment and install another one halfway.
    std::optional<testing::ScopedLocaleEnvironment> locale{
        std::in_place, std::map<std::string, std::string>{{"LANG", "en_US.UTF-8"}}};
};

// The local day of the period's end is compared with the local day of now, both at the given
// offset. The daily period ends 16 January 00:00 UTC; in UTC+1 that is 01:00 on the 16th, and
// 23:30 UTC is already 00:30 on the 16th, hence today. An end that is neither today nor tomorrow
// is given as a date without a time, also when it has passed.
TEST_F(ResetDescription, SaysTodayTomorrowOrTheDateInTheUsersTimeZone) {
    const BillingPeriod day15{Kind::daily, utc(2026, 1, 15), utc(2026, 1, 16)};
    const BillingPeriod january{Kind::monthly, utc(2026, 1, 1), utc(2026, 2, 1)};
    const int hour = 3600;
    struct Case {
        const char* name;
        BillingPeriod period;
        Date now;
        int offset;
        std::string expected;
    };
    // A monthly period gets a date however near its end is: at 31 January 22:00 UTC it is 17:00 in
    // UTC-5 and the month ends there at 19:00 the same day, yet the text says Jan 31.
    const Case cases[] = {
        {"UTC+1 late evening: the end is 01:00 of the same local day", day15, utc(2026, 1, 15, 23, 30), hour,
         "Resets today at 1:00\u202FAM"},
        {"UTC-5 at noon UTC: ends 19:00 local", day15, utc(2026, 1, 15, 12), -5 * hour,
         "Resets today at 7:00\u202FPM"},
        {"UTC at noon: ends at midnight", day15, utc(2026, 1, 15, 12), 0, "Resets tomorrow at 12:00\u202FAM"},
        {"a period left over from an earlier day", day15, utc(2026, 1, 17, 9), 0, "Resets Jan 16"},
        {"UTC+14 early in the UTC day: ends the next local day", day15, utc(2026, 1, 15, 0, 30), 14 * hour,
         "Resets tomorrow at 2:00\u202FPM"},
        {"UTC+14 a day earlier: ends two local days later", day15, utc(2026, 1, 14, 0, 30), 14 * hour,
         "Resets Jan 16"},
        {"month, UTC", january, utc(2026, 1, 20), 0, "Resets Feb 1"},
        {"month, UTC-5: 31 January 19:00 local", january, utc(2026, 1, 20), -5 * hour, "Resets Jan 31"},
        {"month on its last day is not today", january, utc(2026, 1, 31, 22), -5 * hour, "Resets Jan 31"},
        {"month on its last day is not tomorrow", january, utc(2026, 1, 31, 12), 0, "Resets Feb 1"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.period.resetDescription(c.now, Calendar::fixedOffset(c.offset)), c.expected) << c.name;
    }
}

// Tomorrow means the next calendar day, not the next 24 hours: in the first two checks the end is
// 28 hours away and still counts as tomorrow.
TEST_F(ResetDescription, TomorrowFollowsTheLocalCalendarAcrossAMonthEnd) {
    // At 31 January 20:00 UTC it is still 31 January 17:00 in UTC-3; the UTC day of
    // 1 February ends 1 February 21:00 there: the local day after 31 January.
    const BillingPeriod feb1{Kind::daily, utc(2026, 2, 1), utc(2026, 2, 2)};
    EXPECT_EQ(feb1.resetDescription(utc(2026, 1, 31, 20), Calendar::fixedOffset(-3 * 3600)),
              "Resets tomorrow at 9:00\u202FPM");
    // In UTC+9 it is already 1 February 05:00; the end is 2 February 09:00 local.
    EXPECT_EQ(feb1.resetDescription(utc(2026, 1, 31, 20), Calendar::fixedOffset(9 * 3600)),
              "Resets tomorrow at 9:00\u202FAM");
    // A leap year's February runs into the 29th before March.
    const BillingPeriod leapDay{Kind::daily, utc(2028, 2, 29), utc(2028, 3, 1)};
    // From 28 February the end at 1 March 00:00 is two days off, because the 29th lies between.
    EXPECT_EQ(leapDay.resetDescription(utc(2028, 2, 28, 22), Calendar::utc()), "Resets Mar 1");
    EXPECT_EQ(leapDay.resetDescription(utc(2028, 2, 29, 22), Calendar::utc()),
              "Resets tomorrow at 12:00\u202FAM");
}

TEST_F(ResetDescription, TheRegionOfTheUsersLocaleChoosesTheForms) {
    locale.reset();
    // Only LC_TIME differs from the fixture's environment. The words stay English, while the clock
    // turns to 24 hours and the day goes before the month.
    locale.emplace(std::map<std::string, std::string>{{"LANG", "en_US.UTF-8"}, {"LC_TIME", "en_GB.UTF-8"}});
    const BillingPeriod day15{Kind::daily, utc(2026, 1, 15), utc(2026, 1, 16)};
    const BillingPeriod january{Kind::monthly, utc(2026, 1, 1), utc(2026, 2, 1)};
    EXPECT_EQ(day15.resetDescription(utc(2026, 1, 15, 12), Calendar::fixedOffset(-5 * 3600)),
              "Resets today at 19:00");
    EXPECT_EQ(january.resetDescription(utc(2026, 1, 20), Calendar::utc()), "Resets 1 Feb");
}

TEST_F(ResetDescription, ChineseTextsUseChineseDateFormats) {
    locale.reset();
    locale.emplace(std::map<std::string, std::string>{{"LANG", "zh_CN.UTF-8"}});
    // Text and date forms are switched separately, the language here and the locale by the
    // environment above, so both have to be Chinese for the expected strings.
    applyLanguage(AppLanguage::simplifiedChinese, TOLVIK_LOCALE_DIR);
    const BillingPeriod day15{Kind::daily, utc(2026, 1, 15), utc(2026, 1, 16)};
    const BillingPeriod january{Kind::monthly, utc(2026, 1, 1), utc(2026, 2, 1)};
    EXPECT_EQ(day15.resetDescription(utc(2026, 1, 15, 12), Calendar::fixedOffset(-5 * 3600)),
              "今天 19:00 重置");
    EXPECT_EQ(day15.resetDescription(utc(2026, 1, 15, 12), Calendar::utc()), "明天 00:00 重置");
    EXPECT_EQ(january.resetDescription(utc(2026, 1, 20), Calendar::utc()), "2月1日重置");
}

// Recognised keys are counted, not keys in general: an unknown one beside monthly is ignored, but
// none or two recognised ones fail. The value under the key must be an object, so 1 is refused,
// and so is a bare string in place of the whole.
TEST(BillingPeriodJson, KindIsACaseObjectWithExactlyOneRecognisedKey) {
    EXPECT_EQ(Json(Kind::daily), Json::parse(R"({"daily":{}})"));
    EXPECT_EQ(decodeValue<Kind>(Json::parse(R"({"monthly":{},"comment":"ignored"})")), Kind::monthly);
    for (const char* bad :
         {R"({})", R"({"daily":{},"monthly":{}})", R"({"daily":1})", R"({"weekly":{}})", R"("daily")"}) {
        EXPECT_THROW(decodeValue<Kind>(Json::parse(bad)), DecodingError) << bad;
    }
}

TEST(BillingPeriodJson, RoundTripsAndRequiresEveryKey) {
    // A quarter of a second is exact in binary, so the round trip can be compared for equality and
    // still shows that fractions survive.
    BillingPeriod period{Kind::monthly, utc(2026, 1, 1), utc(2026, 2, 1, 0, 0, 0.25)};
    Json json = period;
    EXPECT_EQ(json["start"], Json(utc(2026, 1, 1).seconds));
    EXPECT_EQ(decodeValue<BillingPeriod>(Json::parse(json.dump())), period);
    for (const char* key : {"kind", "start", "end"}) {
        // A fresh copy for each key, so that exactly one is missing at a time.
        Json missing = json;
        missing.erase(key);
        EXPECT_THROW(decodeValue<BillingPeriod>(missing), DecodingError) << key;
    }
}

}  // namespace
}  // namespace tolvik
