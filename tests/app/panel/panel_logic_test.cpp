/*
 * Checks the rules behind the panel: text sizes and scaling, relative times, the refresh line, the
 * tab chosen on opening, the popover's height and position, and the account switcher's texts. Most
 * tests are tables that feed one function and compare its result, with the current time, the time
 * zone or the screen area passed in where the function takes them. The lifecycle tests seed an
 * engine, put a PopoverRouter into the context before they build a PopoverLifecycle, and then call
 * appear() and disappear() as the popover would. Engine tasks run only when a test runs the
 * executor. The language is shared by the whole process, so LanguageScope sets it back.
 */
#include <QApplication>
#include <QSignalSpy>
#include <QTest>
#include <cmath>

#include "PanelSeeds.h"
#include "Tolvik/Common/PanelStyle.h"
#include "Tolvik/Common/PanelTextSize.h"
#include "Tolvik/Common/PopoverRouter.h"
#include "Tolvik/Common/RelativeTime.h"
#include "Tolvik/Panel/AccountSwitcherContent.h"
#include "Tolvik/Panel/FittedScrollView.h"
#include "Tolvik/Panel/PopoverLifecycle.h"
#include "Tolvik/Panel/PopoverPlacement.h"
#include "Tolvik/Panel/RefreshLine.h"
#include "qtsupport/AppFixture.h"
#include "qtsupport/QtTestMain.h"
#include "qtsupport/Screenshots.h"
#include "support/EngineSeed.h"

using namespace tolvik;
using namespace tolvik::testing;

// Test tables hold their cells as QVariant, which needs these types declared as metatypes. The
// macro has to stand outside any namespace and before the first addColumn() or QFETCH of the type.
Q_DECLARE_METATYPE(std::optional<QRect>)
Q_DECLARE_METATYPE(tolvik::Date)
Q_DECLARE_METATYPE(tolvik::MenuBarStatus)

namespace {

// Passed to the time functions so that results do not depend on the zone of the machine running
// the tests.
const QTimeZone utc = QTimeZone::utc();
// 2024-03-15 12:00:00 UTC.
const Date noon = Date::fromUTC(2024, 3, 15, 12);

// Sets a language for the rest of a block. The destructor also runs when a failed QCOMPARE leaves
// the test early, so later tests still start in English. It goes back to English, not to the
// language before, so scopes must not be nested.
struct LanguageScope {
    explicit LanguageScope(AppLanguage language) { useLanguage(language); }
    ~LanguageScope() { useLanguage(AppLanguage::english); }
};

// Any code other than zh counts as English, so a mistyped code in a table would quietly run as
// English.
AppLanguage languageOf(const QString& code) {
    return code == "zh" ? AppLanguage::simplifiedChinese : AppLanguage::english;
}

}  // namespace

class PanelLogicTest : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls this once before the first test, so the font checks below see the test fonts.
    void initTestCase() { useTestFonts(); }

    // ---- Text size and the one scaling helper -----------------------------------------

    void storedTextSize_data() {
        QTest::addColumn<QVariant>("stored");  // invalid: absent
        QTest::addColumn<int>("size");
        QTest::addColumn<double>("scale");
        QTest::newRow("absent") << QVariant() << int(PanelTextSize::medium) << 1.12;
        QTest::newRow("small") << QVariant("small") << int(PanelTextSize::small) << 1.0;
        QTest::newRow("medium") << QVariant("medium") << int(PanelTextSize::medium) << 1.12;
        QTest::newRow("large") << QVariant("large") << int(PanelTextSize::large) << 1.25;
        // This row and the two after it share one rule: a value that is not exactly one of the
        // three known texts reads as medium. The comparison respects case, so "Large" does not
        // count as large.
        QTest::newRow("unknown text") << QVariant("huge") << int(PanelTextSize::medium) << 1.12;
        QTest::newRow("case differs") << QVariant("Large") << int(PanelTextSize::medium) << 1.12;
        QTest::newRow("not a text") << QVariant(3) << int(PanelTextSize::medium) << 1.12;
    }
    void storedTextSize() {
        QFETCH(QVariant, stored);
        QFETCH(int, size);
        QFETCH(double, scale);
        AppFixture app;
        // The absent case writes nothing. The final check then compares an invalid QVariant with
        // an invalid one, which also fails if reading had stored a default.
        if (stored.isValid()) app.preferences.setValue(panelTextSizeKey, stored);
        const PanelTextSize read = storedPanelTextSize(app.preferences);
        QCOMPARE(int(read), size);
        QCOMPARE(panelScale(read), scale);
        // Reading never rewrites what the user (or another version) stored.
        QCOMPARE(app.preferences.value(panelTextSizeKey), stored);
    }

    void textSizeRawValuesRoundTrip() {
        // The order is part of what is checked: small comes first and large last. A fourth size
        // would have to be added here too.
        QCOMPARE(int(allPanelTextSizes.size()), 3);
        QCOMPARE(allPanelTextSizes[0], PanelTextSize::small);
        QCOMPARE(allPanelTextSizes[2], PanelTextSize::large);
        for (PanelTextSize size : allPanelTextSizes)
            QCOMPARE(panelTextSizeFromRawValue(rawValue(size)), std::optional(size));
    }

    // The fifth column of reasoning is the rounding: exact is points × scale, and rounded is the
    // nearest whole number. 360 × 1.12 = 403.2 gives 403.
    void scaledLengths_data() {
        QTest::addColumn<double>("scale");
        QTest::addColumn<double>("points");
        QTest::addColumn<double>("exact");
        QTest::addColumn<int>("rounded");
        QTest::newRow("width at medium") << 1.12 << 360.0 << 403.2 << 403;
        QTest::newRow("width at large") << 1.25 << 360.0 << 450.0 << 450;
        QTest::newRow("onboarding spacing at large") << 1.25 << 12.0 << 15.0 << 15;
        QTest::newRow("onboarding padding at large") << 1.25 << 16.0 << 20.0 << 20;
        // A half is rounded up: 12.5 gives 13, where rounding half to even would give 12.
        QTest::newRow("sign-in spacing at large") << 1.25 << 10.0 << 12.5 << 13;
        QTest::newRow("banner row spacing at large") << 1.25 << 6.0 << 7.5 << 8;
        QTest::newRow("small keeps lengths") << 1.0 << 12.0 << 12.0 << 12;
        // A scale that is not a number or is zero is replaced by 1, so a broken value cannot make
        // lengths vanish.
        QTest::newRow("not a number counts as 1") << std::nan("") << 12.0 << 12.0 << 12;
        QTest::newRow("zero counts as 1") << 0.0 << 12.0 << 12.0 << 12;
    }
    void scaledLengths() {
        QFETCH(double, scale);
        QFETCH(double, points);
        QFETCH(double, exact);
        QFETCH(int, rounded);
        const PanelStyle style(scale);
        // lengthF() keeps the fraction and length() rounds it. QCOMPARE allows doubles a tiny
        // relative difference, which products such as 360 × 1.12 need.
        QCOMPARE(style.lengthF(points), exact);
        QCOMPARE(style.length(points), rounded);
    }

    void fonts_data() {
        QTest::addColumn<double>("scale");
        QTest::addColumn<int>("style");
        QTest::addColumn<int>("weight");  // -1: none given
        QTest::addColumn<int>("expectedWeight");
        QTest::newRow("caption at 1.0 is the plain caption")
            << 1.0 << int(TextStyle::caption) << -1 << int(QFont::Normal);
        QTest::newRow("callout at 1.25 regular")
            << 1.25 << int(TextStyle::callout) << -1 << int(QFont::Normal);
        // A headline is bold without being asked. The row with medium weight shows that a given
        // weight replaces that built-in one.
        QTest::newRow("headline at 1.25 bold") << 1.25 << int(TextStyle::headline) << -1 << int(QFont::Bold);
        QTest::newRow("headline at 1.0 bold") << 1.0 << int(TextStyle::headline) << -1 << int(QFont::Bold);
        QTest::newRow("headline with medium weight")
            << 1.25 << int(TextStyle::headline) << int(QFont::Medium) << int(QFont::Medium);
        QTest::newRow("caption2 medium at 1.12")
            << 1.12 << int(TextStyle::caption2) << int(QFont::Medium) << int(QFont::Medium);
    }
    void fonts() {
        QFETCH(double, scale);
        QFETCH(int, style);
        QFETCH(int, weight);
        QFETCH(int, expectedWeight);
        const auto textStyle = static_cast<TextStyle>(style);
        // The table's -1 becomes an empty optional, which leaves the weight to the style; any
        // other number is passed on as a QFont weight.
        const QFont font = PanelStyle(scale).font(
            textStyle, weight < 0 ? std::nullopt : std::optional(static_cast<QFont::Weight>(weight)));
        // The size is a product of floating-point numbers, so it is compared with a tolerance. The
        // style's own size at scale 1 is the base, so the check holds for whatever size the
        // desktop font has.
        QVERIFY(qAbs(font.pointSizeF() - PanelStyle::preferredPointSize(textStyle) * scale) < 0.01);
        QCOMPARE(int(font.weight()), expectedWeight);
        QCOMPARE(font.family(), QApplication::font().family());
    }

    void stylesKeepTheirHierarchy() {
        // Body follows the desktop's font; captions are smaller, titles larger.
        QCOMPARE(PanelStyle::preferredPointSize(TextStyle::body), QApplication::font().pointSizeF());
        // The comparisons are strict: two neighbouring styles of the same size would fail.
        QVERIFY(PanelStyle::preferredPointSize(TextStyle::caption) <
                PanelStyle::preferredPointSize(TextStyle::callout));
        QVERIFY(PanelStyle::preferredPointSize(TextStyle::callout) <
                PanelStyle::preferredPointSize(TextStyle::body));
        QVERIFY(PanelStyle::preferredPointSize(TextStyle::title3) >
                PanelStyle::preferredPointSize(TextStyle::body));
        QVERIFY(PanelStyle::preferredPointSize(TextStyle::largeTitle) >
                PanelStyle::preferredPointSize(TextStyle::title));
    }

    // ---- Relative times ---------------------------------------------------------------

    void relativeTimes_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<Date>("date");
        QTest::addColumn<QString>("expected");
        // Offsets are seconds from noon, negative for the past, each with its English and its
        // Chinese text. Amounts are cut to whole units, not rounded: -119 is still 1 minute and
        // -150 is 2. At -47 hours the date is March 13, 13:00, two dates back but only one whole
        // day, hence "yesterday". Days give way to weeks at seven, and months and years follow the
        // calendar.
        const std::pair<double, std::pair<const char*, const char*>> cases[] = {
            {0, {"now", "现在"}},
            {-0.6, {"now", "现在"}},
            {-1, {"1 second ago", "1秒钟前"}},
            {-59, {"59 seconds ago", "59秒钟前"}},
            {-60, {"1 minute ago", "1分钟前"}},
            {-119, {"1 minute ago", "1分钟前"}},
            {-150, {"2 minutes ago", "2分钟前"}},
            {-3600, {"1 hour ago", "1小时前"}},
            {-5 * 3600 - 59, {"5 hours ago", "5小时前"}},
            {-86400, {"yesterday", "昨天"}},
            {-47 * 3600, {"yesterday", "昨天"}},
            {-2 * 86400, {"2 days ago", "前天"}},
            {-3 * 86400, {"3 days ago", "3天前"}},
            {-7 * 86400, {"last week", "上周"}},
            {-15 * 86400, {"2 weeks ago", "2周前"}},
            {-31 * 86400, {"last month", "上个月"}},
            {-400 * 86400, {"last year", "去年"}},
            {-1200 * 86400, {"3 years ago", "3年前"}},
            {30, {"in 30 seconds", "30秒钟后"}},
            {1, {"in 1 second", "1秒钟后"}},
            {180, {"in 3 minutes", "3分钟后"}},
            {86400, {"tomorrow", "明天"}},
            {2 * 86400, {"in 2 days", "后天"}},
            {8 * 86400, {"next week", "下周"}},
        };
        for (const auto& [offset, texts] : cases) {
            // The offset is part of the row's name, so a failure such as "en -150" points to its
            // case.
            const QByteArray tag = QByteArray::number(offset);
            QTest::newRow(("en " + tag).constData()) << "en" << noon + offset << texts.first;
            QTest::newRow(("zh " + tag).constData()) << "zh" << noon + offset << texts.second;
        }
    }
    void relativeTimes() {
        QFETCH(QString, language);
        QFETCH(Date, date);
        QFETCH(QString, expected);
        LanguageScope scope(languageOf(language));
        // The reference time is the fixed noon, not the clock, so the calendar cases give the same
        // result on every day of the year.
        QCOMPARE(relativeTimeText(date, noon, utc), expected);
    }

    void relativeCalendarUnits_data() {
        QTest::addColumn<Date>("earlier");
        QTest::addColumn<Date>("later");
        QTest::addColumn<int>("unit");
        QTest::addColumn<int>("count");
        using Unit = RelativeAmount::Unit;
        // One calendar month back from March 15 is February 15: 29 days in 2024.
        QTest::newRow("february is a month")
            << Date::fromUTC(2024, 2, 15, 12) << noon << int(Unit::month) << 1;
        // One second after the point a month back, so the month is not complete. What is left is
        // 28 days and almost 24 hours, which makes four whole weeks.
        QTest::newRow("a second short of a month")
            << Date::fromUTC(2024, 2, 15, 12, 0, 1) << noon << int(Unit::week) << 4;
        // February has no 31st, so the month counts as complete on its last day, the 29th in 2024.
        QTest::newRow("end of month to end of month")
            << Date::fromUTC(2024, 1, 31) << Date::fromUTC(2024, 2, 29) << int(Unit::month) << 1;
        // 2025 has no February 29, so the year is complete on the 28th.
        QTest::newRow("leap day to next year")
            << Date::fromUTC(2024, 2, 29) << Date::fromUTC(2025, 2, 28) << int(Unit::year) << 1;
        QTest::newRow("eleven months") << Date::fromUTC(2023, 4, 15) << noon << int(Unit::month) << 11;
        // Eleven months from April 16 end on March 16, a day after noon's date, so only ten are
        // complete.
        QTest::newRow("a day short of eleven months")
            << Date::fromUTC(2023, 4, 16) << noon << int(Unit::month) << 10;
    }
    void relativeCalendarUnits() {
        QFETCH(Date, earlier);
        QFETCH(Date, later);
        QFETCH(int, unit);
        QFETCH(int, count);
        const auto kind = static_cast<RelativeAmount::Unit>(unit);
        // The first argument is the date described and the second the time it is seen from.
        // Swapping them has to keep unit and count and turn only the sign: negative is past,
        // positive is future.
        QCOMPARE(relativeAmount(earlier, later, utc), (RelativeAmount{kind, -count}));
        QCOMPARE(relativeAmount(later, earlier, utc), (RelativeAmount{kind, count}));
    }

    void relativeDaysFollowTheLocalCalendarAcrossDaylightSaving() {
        // Berlin moves its clocks forward on 2024-03-31: that calendar day has
        // 23 hours, and it is still "yesterday" from the next day at the same time.
        const QTimeZone berlin("Europe/Berlin");
        // The zone comes from the system's time zone data. If that lacks it, the test stops here
        // instead of failing on a puzzling amount.
        QVERIFY(berlin.isValid());
        const Date before = Date::fromUTC(2024, 3, 30, 11);  // 12:00 CET
        const Date after = Date::fromUTC(2024, 3, 31, 10);   // 12:00 CEST, 23 hours later
        // Both moments read 12:00 on the Berlin clock, one date apart, so they are a full day
        // apart there although only 23 hours passed.
        QCOMPARE(relativeAmount(before, after, berlin), (RelativeAmount{RelativeAmount::Unit::day, -1}));
        // In UTC the same moments are 11:00 and 10:00 on the next date, an hour short of a day.
        QCOMPARE(relativeAmount(before, after, utc), (RelativeAmount{RelativeAmount::Unit::hour, -23}));
    }

    // ---- The refresh line ---------------------------------------------------------------

    void refreshLine_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<bool>("refreshing");
        QTest::addColumn<bool>("loading");
        QTest::addColumn<double>("fetchedOffset");  // NaN: never fetched
        QTest::addColumn<double>("pausedOffset");   // NaN: no pause
        QTest::addColumn<bool>("updating");
        QTest::addColumn<QString>("updated");
        QTest::addColumn<QString>("rateLimit");
        QTest::addColumn<QString>("toolTip");
        // The columns are plain doubles, so NaN stands for a time that does not exist. Zero could
        // not do that, as it means "just now" in one of the rows.
        const double none = std::nan("");
        const QString reasonEn = "Cloudflare is limiting analytics queries, so Usage is paused.";
        const QString reasonZh = "Cloudflare 正在限制分析查询，因此用量已暂停。";
        QTest::newRow("never read: button alone") << "en" << false << false << none << none << false << ""
                                                  << ""
                                                  << "";
        QTest::newRow("read two minutes ago")
            << "en" << false << false << -120.0 << none << false << "Updated 2 minutes ago"
            << ""
            << "";
        // A reading 90 seconds ahead, as after a clock change, must not read "in 1 minute".
        QTest::newRow("read in the future counts as now")
            << "en" << false << false << 90.0 << none << false << "Updated now"
            << ""
            << "";
        QTest::newRow("loading shows the spinner") << "en" << false << true << -120.0 << none << true << ""
                                                   << ""
                                                   << "";
        // While a refresh runs, the spinner takes the place of all texts, even with an earlier
        // reading and a retry time set.
        QTest::newRow("button refresh shows the spinner")
            << "en" << true << false << -120.0 << -1.0 << true << ""
            << ""
            << "";
        // With a pause, the tooltip repeats the time of the last reading above the reason,
        // separated by a line break. Without an earlier reading, as in the next row, the reason
        // stands alone.
        QTest::newRow("paused with an earlier reading")
            << "en" << false << false << -600.0 << 180.0 << false << "Updated 10 minutes ago"
            << "Rate limited · retrying in 3 minutes"
            << "Updated 10 minutes ago\n" + reasonEn;
        QTest::newRow("paused without an earlier reading")
            << "en" << false << false << none << 180.0 << false << ""
            << "Rate limited · retrying in 3 minutes" << reasonEn;
        QTest::newRow("retry time past counts as now")
            << "en" << false << false << none << -5.0 << false << ""
            << "Rate limited · retrying now" << reasonEn;
        QTest::newRow("zh read") << "zh" << false << false << -120.0 << none << false << "更新于2分钟前"
                                 << ""
                                 << "";
        // Chinese has wordings of its own for the present in both texts; they are not the usual
        // sentence with the word for "now" put in.
        QTest::newRow("zh read now") << "zh" << false << false << 0.0 << none << false << "刚刚更新"
                                     << ""
                                     << "";
        QTest::newRow("zh retry now") << "zh" << false << false << none << -5.0 << false << ""
                                      << "受到速率限制 · 即将重试" << reasonZh;
        QTest::newRow("zh paused") << "zh" << false << false << -3600.0 << 180.0 << false << "更新于1小时前"
                                   << "受到速率限制 · 3分钟后重试"
                                   << "更新于1小时前\n" + reasonZh;
    }
    void refreshLine() {
        QFETCH(QString, language);
        QFETCH(bool, refreshing);
        QFETCH(bool, loading);
        QFETCH(double, fetchedOffset);
        QFETCH(double, pausedOffset);
        QFETCH(bool, updating);
        QFETCH(QString, updated);
        QFETCH(QString, rateLimit);
        QFETCH(QString, toolTip);
        LanguageScope scope(languageOf(language));
        // Taken once and used both for the offsets and as the reference, so time passing during
        // the test cannot turn "2 minutes" into something else.
        const Date now = Date::now();
        auto at = [&](double offset) {
            return std::isnan(offset) ? std::nullopt : std::optional(now + offset);
        };
        // The offsets stay within an hour, far from the day and month rules, so the machine's time
        // zone does not affect the texts.
        const RefreshLine line =
            RefreshLine::make(refreshing, loading, at(fetchedOffset), at(pausedOffset), now);
        QCOMPARE(line.updating, updating);
        QCOMPARE(line.updatedText, updated);
        QCOMPARE(line.rateLimitText, rateLimit);
        QCOMPARE(line.rateLimitToolTip, toolTip);
    }

    // ---- The tab on opening and the popover's lifecycle ---------------------------------

    void tabChoice_data() {
        // The rows spell out an order: an unseen failure leads to Deployments, then a usage
        // warning to Usage, then a running Build or an unseen completion to Deployments, and
        // otherwise the remembered tab is kept.
        QTest::addColumn<MenuBarStatus>("status");
        QTest::addColumn<int>("lastTab");
        QTest::addColumn<int>("expected");
        const int usage = int(PopoverTab::usage), deployments = int(PopoverTab::deployments);
        QTest::newRow("nothing: remembered usage") << MenuBarStatus{} << usage << usage;
        QTest::newRow("nothing: remembered deployments") << MenuBarStatus{} << deployments << deployments;
        // In the rows where a flag decides, the remembered tab is the opposite of the expected
        // one, so a result that only repeats the remembered tab fails.
        QTest::newRow("failure beats warning")
            << MenuBarStatus{.hasUnseenFailure = true, .hasUsageWarning = true} << usage << deployments;
        QTest::newRow("warning beats building")
            << MenuBarStatus{.isBuilding = true, .hasUsageWarning = true} << deployments << usage;
        QTest::newRow("building") << MenuBarStatus{.isBuilding = true} << usage << deployments;
        QTest::newRow("completion") << MenuBarStatus{.hasUnseenCompletion = true} << usage << deployments;
        QTest::newRow("warning beats completion")
            << MenuBarStatus{.hasUsageWarning = true, .hasUnseenCompletion = true} << deployments << usage;
        QTest::newRow("credential warning plays no part")
            << MenuBarStatus{.hasCredentialWarning = true} << deployments << deployments;
    }
    void tabChoice() {
        QFETCH(MenuBarStatus, status);
        QFETCH(int, lastTab);
        QFETCH(int, expected);
        QCOMPARE(int(choosePopoverTab(status, static_cast<PopoverTab>(lastTab))), expected);
    }

    void appearChoosesByFlagsUnlessARouteIsPending() {
        AppFixture app;
        seedSignedInUserWithTwoAccounts(app.core);
        scriptPopoverRefreshes(app.core);
        PopoverRouter router;
        // The lifecycle gets the router through the context, so it has to be set before a
        // PopoverLifecycle is built.
        app.context.router = &router;
        app.preferences.setValue(popoverLastTabKey, "deployments");

        // A usage warning: by the flags the Usage tab, over the remembered one.
        // Only the flags are wanted here: put the state where the status reads it.
        seed(app.engine()).mutate<EngineProperty::unseenFailures>([](auto& ids) {
            ids.insert("a1/api|build-x");
        });
        // Makes sure the flag is really on. Otherwise the later check that opening cleared it
        // would pass without anything having happened.
        QVERIFY(app.engine().menuBarStatus().hasUnseenFailure);
        {
            PopoverLifecycle lifecycle(app.context);
            lifecycle.appear();
            QCOMPARE(router.tab(), PopoverTab::deployments);
            // Opening on Deployments marks its news seen.
            QVERIFY(!app.engine().menuBarStatus().hasUnseenFailure);
            lifecycle.disappear();
        }
        // A routed highlight keeps the routed tab even though the remembered
        // tab is Deployments and nothing else is flagged.
        router.setTab(PopoverTab::usage);
        router.setHighlight(ActivityHighlight{"a1/api", "deployment-1"});
        {
            // A second lifecycle on the same router and preferences: what one showing leaves for
            // the next is kept in those two, not in the lifecycle.
            PopoverLifecycle lifecycle(app.context);
            lifecycle.appear();
            QCOMPARE(router.tab(), PopoverTab::usage);
            lifecycle.disappear();
        }
        // Closing ended the highlight and remembered the tab.
        QVERIFY(!router.highlight());
        QCOMPARE(app.preferences.value(popoverLastTabKey).toString(), QString("usage"));
        // The next plain opening chooses by the flags (none) and the remembered tab.
        {
            PopoverLifecycle lifecycle(app.context);
            lifecycle.appear();
            // The highlight is gone and nothing is flagged, so the tab stored by the last closing
            // decides.
            QCOMPARE(router.tab(), PopoverTab::usage);
        }
    }

    void theRememberedTabIsStoredOnlyWhenThePopoverCloses() {
        AppFixture app;
        seedSignedInUserWithTwoAccounts(app.core);
        scriptPopoverRefreshes(app.core);
        PopoverRouter router;
        app.context.router = &router;
        app.preferences.setValue(popoverLastTabKey, "deployments");
        PopoverLifecycle lifecycle(app.context);
        lifecycle.appear();
        QCOMPARE(router.tab(), PopoverTab::deployments);
        // Changes only the router. The stored tab still reads "deployments" until disappear()
        // writes the tab that is open at that moment.
        router.setTab(PopoverTab::usage);
        QCOMPARE(app.preferences.value(popoverLastTabKey).toString(), QString("deployments"));
        lifecycle.disappear();
        QCOMPARE(app.preferences.value(popoverLastTabKey).toString(), QString("usage"));
    }

    void switchingToDeploymentsWhileOpenMarksItsNewsSeen() {
        AppFixture app;
        seedSignedInUserWithTwoAccounts(app.core);
        scriptPopoverRefreshes(app.core);
        PopoverRouter router;
        app.context.router = &router;
        PopoverLifecycle lifecycle(app.context);
        lifecycle.appear();
        // With nothing stored and nothing flagged the popover opens on Usage, so a failure
        // arriving now is not on screen and stays unseen.
        QCOMPARE(router.tab(), PopoverTab::usage);
        seed(app.engine()).mutate<EngineProperty::unseenFailures>([](auto& ids) {
            ids.insert("a1/api|build-x");
        });
        QVERIFY(app.engine().menuBarStatus().hasUnseenFailure);
        router.setTab(PopoverTab::usage);  // no change: nothing happens
        QVERIFY(app.engine().menuBarStatus().hasUnseenFailure);
        // The lifecycle reacts to the router's change of tab while the popover is open; no new
        // appear() is needed to mark the failure seen.
        router.setTab(PopoverTab::deployments);
        QVERIFY(!app.engine().menuBarStatus().hasUnseenFailure);
    }

    void refreshesOnOpeningAndOnEachAccountSwitch() {
        AppFixture app;
        seedSignedInUserWithTwoAccounts(app.core);
        scriptPopoverRefreshes(app.core);
        PopoverRouter router;
        app.context.router = &router;
        // A reference to the engine's own map from account to refresh time, so each later check
        // sees the current entries without fetching the map again.
        auto& stamps = seed(app.engine()).popoverRefreshedAt();
        {
            PopoverLifecycle lifecycle(app.context);
            lifecycle.appear();
            // Started, not run: the refresh is the engine's task, run by its executor.
            QVERIFY(stamps.empty());
            lifecycle.disappear();
        }
        // The showing ended before the refresh ran; it runs all the same.
        app.core.executor.runUntilIdle();
        QVERIFY(stamps.contains("a1"));
        {
            // appear() is not called here: from its construction on, the lifecycle refreshes the
            // account that is switched to.
            PopoverLifecycle lifecycle(app.context);
            app.engine().selectAccount("a2");
            app.core.executor.runUntilIdle();
            QVERIFY(stamps.contains("a2"));
        }
        // Without a popover a switch of account refreshes nothing.
        const Date stamped = stamps.at("a1");
        // The clock moves on first, so a refresh would leave a different time. Without this step
        // an unwanted refresh could store the same time again and go unnoticed.
        app.core.executor.advance(60);
        app.engine().selectAccount("a1");
        app.core.executor.runUntilIdle();
        QCOMPARE(stamps.at("a1"), stamped);
    }

    // ---- Fitted heights and placement ----------------------------------------------------

    void fittedHeights_data() {
        QTest::addColumn<double>("maxHeight");
        QTest::addColumn<double>("scale");
        QTest::addColumn<double>("content");
        QTest::addColumn<double>("expected");
        // The expected height is the smaller of the content's height and maximum × scale: 420 ×
        // 1.12 = 470.4 cuts 1000 but leaves 300 alone. Content not measured yet has height 0 and
        // stays 0.
        QTest::newRow("short content keeps its height") << 420.0 << 1.12 << 300.0 << 300.0;
        QTest::newRow("long content is cut at max × scale") << 420.0 << 1.12 << 1000.0 << 470.4;
        QTest::newRow("large scale") << 420.0 << 1.25 << 1000.0 << 525.0;
        QTest::newRow("exactly the maximum") << 420.0 << 1.0 << 420.0 << 420.0;
        QTest::newRow("before the first measurement") << 420.0 << 1.12 << 0.0 << 0.0;
    }
    void fittedHeights() {
        QFETCH(double, maxHeight);
        QFETCH(double, scale);
        QFETCH(double, content);
        QFETCH(double, expected);
        // 420 × 1.12 has no exact binary form, so the result is compared with a tiny tolerance.
        QVERIFY(qAbs(FittedScrollView::fittedHeight(maxHeight, scale, content) - expected) < 1e-9);
    }

    void placement_data() {
        QTest::addColumn<std::optional<QRect>>("anchor");
        QTest::addColumn<QPoint>("cursor");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QPoint>("expected");
        // The popover is centred on the icon with a gap of 4 pixels. QRect::center() of 1000 to
        // 1023 is 1011, and 1011 - 200 = 811. Below the icon y is 2 + 24 + 4 = 30; above the lower
        // one it is 1054 - 4 - 300 = 750.
        const QSize popover(400, 300);
        // Screen 0,0 1920×1080 with a 30-pixel panel at the top: available from y 30.
        QTest::newRow("icon in a top panel: below, centred")
            << std::optional(QRect(1000, 2, 24, 24)) << QPoint(5, 5) << popover << QPoint(811, 30);
        QTest::newRow("icon in a bottom panel: above, centred")
            << std::optional(QRect(1000, 1054, 24, 24)) << QPoint(5, 5) << popover << QPoint(811, 750);
        // Centring on x 1901 would put the left edge at 1701 and the right one off the screen, so
        // x is held at 1920 - 400 = 1520.
        QTest::newRow("icon at the right edge: kept on screen")
            << std::optional(QRect(1890, 2, 24, 24)) << QPoint(5, 5) << popover << QPoint(1520, 30);
        // The cursor acts like an icon one pixel in size: y is 200 + 1 + 4 = 205. In the next row
        // 300 pixels do not fit below y 900, so the popover goes above, at 900 - 4 - 300 = 596.
        QTest::newRow("no icon geometry: at the cursor")
            << std::optional<QRect>() << QPoint(300, 200) << popover << QPoint(100, 205);
        QTest::newRow("empty icon geometry counts as none")
            << std::optional(QRect()) << QPoint(300, 900) << popover << QPoint(100, 596);
        // Centring would give x = 3 - 200, so the popover is held at the left edge.
        QTest::newRow("cursor at the left edge")
            << std::optional<QRect>() << QPoint(3, 40) << popover << QPoint(0, 45);
        // No place fits 2000 pixels. The upper limit wins over the lower one, so the start of the
        // content stays reachable at y 30.
        QTest::newRow("taller than the screen keeps its top inside")
            << std::optional<QRect>() << QPoint(300, 900) << QSize(400, 2000) << QPoint(100, 30);
    }
    void placement() {
        QFETCH(std::optional<QRect>, anchor);
        QFETCH(QPoint, cursor);
        QFETCH(QSize, size);
        QFETCH(QPoint, expected);
        // The area starts below the 30-pixel panel and ends at y 1080. It is the same for all
        // rows, also for the icon at the bottom.
        QCOMPARE(popoverPosition(anchor, cursor, size, QRect(0, 30, 1920, 1050)), expected);
    }

    // ---- The account switcher's content --------------------------------------------------

    void conjunctionLists_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QString>("expected");
        QTest::newRow("en one") << "en" << QStringList{"a"} << "a";
        QTest::newRow("en two") << "en" << QStringList{"a", "b"} << "a and b";
        // From three names on, English puts a comma before the "and" as well; two names have none.
        QTest::newRow("en three") << "en" << QStringList{"a", "b", "c"} << "a, b, and c";
        QTest::newRow("en four") << "en" << QStringList{"a", "b", "c", "d"} << "a, b, c, and d";
        // Latin names are set off from the Chinese word by spaces, Chinese
        // ones are not; nothing goes beside the full-width comma.
        QTest::newRow("zh two") << "zh" << QStringList{"a", "b"} << "a 和 b";
        QTest::newRow("zh three") << "zh" << QStringList{"a", "b", "c"} << "a、b 和 c";
        QTest::newRow("zh two Chinese names") << "zh" << QStringList{"生产", "测试"} << "生产和测试";
        QTest::newRow("zh mixed names") << "zh" << QStringList{"生产", "Staging"} << "生产和 Staging";
        // A name holding a placeholder is inserted as it is.
        QTest::newRow("en name with %s") << "en" << QStringList{"%s", "b", "c"} << "%s, b, and c";
    }
    void conjunctionLists() {
        QFETCH(QString, language);
        QFETCH(QStringList, names);
        QFETCH(QString, expected);
        LanguageScope scope(languageOf(language));
        QCOMPARE(conjunctionList(names), expected);
    }

    void switcherWithoutAccounts() {
        AppFixture app;
        seedUser(app.core, "u1");
        seedUser(app.core, "u2");
        const auto content = AccountSwitcherContent::make(app.engine());
        QCOMPARE(content.label, QString("No Account"));
        QCOMPARE(content.help, QString());
        // Each signed-in user gets a section even without accounts, headed by the email address.
        QCOMPARE(int(content.sections.size()), 2);
        QCOMPARE(content.sections[0].header, QString("u1@example.com"));
        QVERIFY(content.sections[0].items.empty());
        QVERIFY(!content.showsWorkersPlan);
    }

    void switcherWithACurrentIdNotYetListed() {
        AppFixture app;
        seedUser(app.core, "u1");
        seedCurrentAccount(app.core, std::string("a9"));
        const auto content = AccountSwitcherContent::make(app.engine());
        QCOMPARE(content.label, QString("No Account"));
        QCOMPARE(content.help, QString());
        // Whether the plan is shown depends on there being a current account ID, not on that
        // account being listed. The label needs the listed account for its name and so still reads
        // "No Account".
        QVERIFY(content.showsWorkersPlan);
        QCOMPARE(content.workersPlanTitle, QString("Workers Free"));
    }

    void switcherSectionsTitlesAndChecks() {
        AppFixture app;
        seedUser(app.core, "u1");
        seedUser(app.core, "u2", {.status = User::Status::needsReauthorization});
        seedUser(app.core, "u3", {.noEmail = true});
        // The fields are ID, name, the user the account is listed under, and further users who
        // reach it. An account appears once, in the first user's section, and its title names the
        // others.
        seedAccount(app.core, {"a1", "Shared", "u1", {"u2", "u3"}});
        seedAccount(app.core, {"a2", "Two", "u1", {"u2"}});
        seedAccount(app.core, {"a3", "Own", "u2", {}});
        seedAccount(app.core, {"a4", "Gone", "u3", {"u9"}});  // u9 is not signed in
        seedCurrentAccount(app.core, std::string("a3"));
        const auto content = AccountSwitcherContent::make(app.engine());
        QCOMPARE(content.label, QString("Own"));
        QCOMPARE(content.help, QString("Own"));
        using Item = AccountSwitcherContent::Item;
        using Section = AccountSwitcherContent::Section;
        // The suffix "also via" uses the email address, or the ID for a user without one, such as
        // u3. u9 is not among the seeded users, so "Gone" gets no suffix.
        const std::vector<Section> expected{
            {"u1@example.com",
             {Item{"a1", "Shared — also via u2@example.com and u3", false},
              Item{"a2", "Two — also via u2@example.com", false}}},
            {"u2@example.com — needs re-authorization", {Item{"a3", "Own", true}}},
            {"u3", {Item{"a4", "Gone", false}}},
        };
        // The sizes are compared before the entries. QCOMPARE leaves the test on a mismatch, so
        // the loops do not index past the end of a shorter list.
        QCOMPARE(int(content.sections.size()), int(expected.size()));
        for (std::size_t i = 0; i < expected.size(); ++i) {
            QCOMPARE(content.sections[i].header, expected[i].header);
            QCOMPARE(int(content.sections[i].items.size()), int(expected[i].items.size()));
            for (std::size_t j = 0; j < expected[i].items.size(); ++j) {
                QCOMPARE(content.sections[i].items[j].title, expected[i].items[j].title);
                QCOMPARE(QString::fromStdString(content.sections[i].items[j].accountID),
                         QString::fromStdString(expected[i].items[j].accountID));
                QCOMPARE(content.sections[i].items[j].isCurrent, expected[i].items[j].isCurrent);
            }
        }
        // The content holds finished texts, so a change of language shows only in content made
        // afterwards. The scope starts this late because the checks above expect English.
        LanguageScope scope(AppLanguage::simplifiedChinese);
        const auto zh = AccountSwitcherContent::make(app.engine());
        QCOMPARE(zh.sections[0].items[0].title, QString("Shared — 也可通过 u2@example.com 和 u3 访问"));
        QCOMPARE(zh.sections[1].header, QString("u2@example.com — 需要重新授权"));
    }

    void switcherPlanTitle_data() {
        QTest::addColumn<int>("chosen");     // -1: none
        QTest::addColumn<int>("usagePlan");  // -1: no usage held
        QTest::addColumn<QString>("expected");
        // The rows give the order of the sources: the plan the held usage was measured under comes
        // first, then the chosen plan, and Workers Free if there is neither.
        QTest::newRow("nothing chosen, no usage") << -1 << -1 << "Workers Free";
        QTest::newRow("chosen paid, no usage yet") << int(WorkersPlan::paid) << -1 << "Workers Paid";
        QTest::newRow("usage measured under free wins")
            << int(WorkersPlan::paid) << int(WorkersPlan::free) << "Workers Free";
        QTest::newRow("usage measured under paid") << -1 << int(WorkersPlan::paid) << "Workers Paid";
    }
    void switcherPlanTitle() {
        QFETCH(int, chosen);
        QFETCH(int, usagePlan);
        QFETCH(QString, expected);
        AppFixture app;
        seedSignedInUserWithTwoAccounts(app.core);
        // For -1 no entry is written at all, which is not the same as an entry saying free. The
        // marker works because the plans' own numbers are not negative.
        if (chosen >= 0) {
            seed(app.engine()).mutate<EngineProperty::chosenPlans>([&](auto& plans) {
                plans["a1"] = static_cast<WorkersPlan::Case>(chosen);
            });
        }
        if (usagePlan >= 0) {
            seed(app.engine()).mutate<EngineProperty::usageByAccount>([&](auto& usage) {
                AccountUsage held;
                held.plan = static_cast<WorkersPlan::Case>(usagePlan);
                usage["a1"] = held;
            });
        }
        QCOMPARE(AccountSwitcherContent::make(app.engine()).workersPlanTitle, expected);
    }
};

TOLVIK_QTEST_MAIN(PanelLogicTest)
#include "panel_logic_test.moc"
