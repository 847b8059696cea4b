// Dates, times, percentages and name order through ICU, in the application's
// language and the region of the user's locale categories.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "TolvikCore/Support/LocaleFormat.h"
#include "support/ScopedLocaleEnvironment.h"

namespace tolvik::testing {
namespace {

const Date evening = Date::fromUTC(2026, 2, 1, 19, 0);

TEST(LocaleFormat, RegionComesFromTheCategoryThenLCAllThenLang) {
    struct Case {
        const char* name;
        std::map<std::string, std::string> environment;
        const char* time;
        const char* numeric;
    };
    for (const auto& c : {
             Case{"nothing set", {}, "en", "en"},
             Case{"the C locale", {{"LANG", "C.UTF-8"}}, "en", "en"},
             Case{"LANG", {{"LANG", "en_GB.UTF-8"}}, "en_GB", "en_GB"},
             Case{"a category over LANG",
                  {{"LANG", "en_US.UTF-8"}, {"LC_TIME", "de_DE.UTF-8@euro"}},
                  "en_DE",
                  "en_US"},
             Case{"LC_ALL over everything",
                  {{"LC_ALL", "fr_CA.UTF-8"}, {"LC_TIME", "de_DE.UTF-8"}},
                  "en_CA",
                  "en_CA"},
             Case{"a numeric region", {{"LC_NUMERIC", "es_419.UTF-8"}}, "en", "en_419"},
         }) {
        ScopedLocaleEnvironment environment(c.environment);
        EXPECT_EQ(formattingLocale(TextLanguage::english, "LC_TIME"), c.time) << c.name;
        EXPECT_EQ(formattingLocale(TextLanguage::english, "LC_NUMERIC"), c.numeric) << c.name;
    }
    ScopedLocaleEnvironment china{{{"LANG", "zh_CN.UTF-8"}}};
    EXPECT_EQ(formattingLocale(TextLanguage::simplifiedChinese, "LC_TIME"), "zh_Hans_CN");
}

TEST(LocaleFormat, TimesDatesAndPercentagesFollowTheRegion) {
    struct Case {
        std::map<std::string, std::string> environment;
        TextLanguage language;
        int offset;
        const char* time;
        const char* date;
        const char* percent;
    };
    for (const auto& c : {
             Case{{{"LANG", "en_US.UTF-8"}}, TextLanguage::english, 0, "7:00\u202FPM", "Feb 1", "80%"},
             Case{{{"LANG", "en_GB.UTF-8"}}, TextLanguage::english, 0, "19:00", "1 Feb", "80%"},
             // A German region in the English interface: 24 hours, and "80 %".
             Case{{{"LANG", "de_DE.UTF-8"}}, TextLanguage::english, 0, "19:00", "1 Feb", "80\u00A0%"},
             Case{{{"LANG", "zh_CN.UTF-8"}}, TextLanguage::simplifiedChinese, 0, "19:00", "2月1日", "80%"},
             // The wall clock of the user's zone: 19:00 UTC is 04:00 the next day in Tokyo.
             Case{{{"LANG", "en_GB.UTF-8"}}, TextLanguage::english, 9 * 3600, "04:00", "2 Feb", "80%"},
         }) {
        ScopedLocaleEnvironment environment(c.environment);
        const auto& lang = c.environment.at("LANG");
        EXPECT_EQ(formatShortTime(evening, c.offset, c.language), c.time) << lang;
        EXPECT_EQ(formatMonthDay(evening, c.offset, c.language), c.date) << lang;
        EXPECT_EQ(formatPercent(0.8, c.language), c.percent) << lang;
    }
}

// The one rounding rule of every percentage shown: an exact half goes to the
// even neighbour, wherever the half falls.
TEST(LocaleFormat, PercentagesRoundHalvesToTheEvenNeighbour) {
    struct Case {
        double fraction;
        const char* locale;
        const char* text;
    };
    for (const auto& c : {
             Case{0.125, "en_US", "12%"},   // 12.5 % down to even
             Case{0.375, "en_US", "38%"},   // 37.5 % up to even
             Case{0.005, "en_US", "0%"},    // 0.5 %
             Case{0.015, "en_US", "2%"},    // 1.5 %
             Case{0.995, "en_US", "100%"},  // 99.5 %
             Case{1.0, "en_US", "100%"},
             Case{0.82, "en_US", "82%"},
             Case{12.0, "en_US", "1,200%"},  // not capped, grouped
             Case{std::nan(""), "en_US", "0%"},
             Case{std::numeric_limits<double>::infinity(), "en_US", "0%"},
             Case{1.04, "zh_CN", "104%"},
             Case{0.125, "zh_CN", "12%"},
             Case{0.5, "en_DE", "50\u00A0%"},
         }) {
        EXPECT_EQ(formatPercent(c.fraction, c.locale), c.text) << c.fraction << " in " << c.locale;
    }
}

TEST(LocaleFormat, NamesSortAsTheCollationDoes) {
    ScopedLocaleEnvironment environment{{{"LANG", "en_US.UTF-8"}}};
    // Each name must come strictly before the next one.
    const std::vector<std::string> expected{
        "",
        "api_gateway",  // the underscore before the hyphen, as the collation has it
        "api-gateway",
        "api2",
        "api10",  // digits by value
        "API10-canary",
        "apiGateway",
        "\xC3\xA9tage",  // an accented letter among its base letters, not after z
        "etc",
        "worker",
        "worker01",  // equal in value: the names' bytes decide
        "worker1",
        "worker9",
        "Worker9",  // lower case first
        "worker10",
        "worker99999999999999999999",  // longer than any integer type
        "worker100000000000000000000",
        "zeta",
    };
    for (std::size_t i = 0; i + 1 < expected.size(); ++i) {
        EXPECT_TRUE(localizedNameCompare(expected[i], expected[i + 1]) < 0)
            << expected[i] << " < " << expected[i + 1];
        EXPECT_TRUE(localizedNameCompare(expected[i + 1], expected[i]) > 0)
            << expected[i + 1] << " > " << expected[i];
    }
    auto shuffled = expected;
    std::reverse(shuffled.begin(), shuffled.end());
    std::sort(shuffled.begin(), shuffled.end(),
              [](const std::string& a, const std::string& b) { return localizedNameCompare(a, b) < 0; });
    EXPECT_EQ(shuffled, expected);
    EXPECT_TRUE(localizedNameCompare("worker10", "worker10") == 0);

    // Keys made once per name give the same order, bytes deciding between
    // equal keys, and agree with the order's own comparison.
    const LocalizedNameOrder order;
    for (std::size_t i = 0; i + 1 < expected.size(); ++i) {
        const auto first = order.sortKey(expected[i]);
        const auto second = order.sortKey(expected[i + 1]);
        EXPECT_TRUE(first < second || (first == second && expected[i] < expected[i + 1]))
            << expected[i] << " < " << expected[i + 1];
        EXPECT_TRUE(order(expected[i], expected[i + 1]) < 0) << expected[i] << " < " << expected[i + 1];
    }
}

}  // namespace
}  // namespace tolvik::testing
