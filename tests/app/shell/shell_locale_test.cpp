// The application's locale: the language the texts are shown in, with the
// system's region, made the default at launch; Qt's own texts translated too.
// Percentages have one owner, so the panel and the widget program agree.
#include <QDialogButtonBox>
#include <QPushButton>
#include <QTest>

#include "Tolvik/Common/LaunchLanguage.h"
#include "Tolvik/Display/UsageDisplay.h"
#include "Tolvik/Display/UsageTexts.h"
#include "Tolvik/Panel/UsageRow.h"
#include "Tolvik/Settings/CalendarSystem.h"
#include "qtsupport/QtTestMain.h"
#include "qtsupport/Screenshots.h"
#include "support/UsageItemSeeds.h"

using namespace tolvik;
using namespace tolvik::testing;

// Checks the locale rules through their results: which locale a language and a system region give,
// how numbers, dates and Qt's buttons read after a switch, and how a fraction becomes a
// percentage. The language and the default QLocale are shared by the whole process, so a test that
// switches them affects whatever runs next, and cleanup() puts English back. The table-driven
// tests pass their locales as arguments instead and leave the default alone.
class ShellLocaleTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls this after each test function and each data row, also when a comparison failed
    // and returned early, so a test that stops while Chinese is in force does not pass it on.
    void cleanup() {
        applyLanguage(AppLanguage::english, TOLVIK_LOCALE_DIR);
        applyApplicationLocale(AppLanguage::english);
    }

    void theLanguageOfTheTextsWithTheSystemsRegion_data() {
        // The enum travels as a plain int, which QFETCH can read without a registered metatype;
        // the test casts it back.
        QTest::addColumn<int>("language");
        QTest::addColumn<QString>("system");
        QTest::addColumn<QString>("name");
        const int en = int(AppLanguage::english), zh = int(AppLanguage::simplifiedChinese);
        QTest::newRow("Chinese on an American system") << zh << "en_US"
                                                       << "zh_CN";
        QTest::newRow("Chinese on a Chinese system") << zh << "zh_CN"
                                                     << "zh_CN";
        // The system's region is not always kept: China gives en_US here, while Germany below
        // gives en_DE.
        QTest::newRow("English on a Chinese system") << en << "zh_CN"
                                                     << "en_US";
        QTest::newRow("English on a British system") << en << "en_GB"
                                                     << "en_GB";
        QTest::newRow("English on a German system") << en << "de_DE"
                                                    << "en_DE";
        // The "C" locale names no usable region, so English falls back to en_US.
        QTest::newRow("English without a region") << en << "C"
                                                  << "en_US";
    }
    void theLanguageOfTheTextsWithTheSystemsRegion() {
        QFETCH(int, language);
        QFETCH(QString, system);
        QFETCH(QString, name);
        QCOMPARE(applicationLocale(static_cast<AppLanguage>(language), QLocale(system)).name(), name);
    }

    // Chinese chosen in the General pane on a system in another language: the
    // numbers, the calendar and Qt's buttons follow the Chinese texts.
    void chineseChosenWritesNumbersDatesAndButtonsInChinese() {
        applyLanguage(AppLanguage::simplifiedChinese, TOLVIK_LOCALE_DIR);
        // Must follow applyLanguage(), since displayedLanguage() is read here to choose the
        // locale.
        applyApplicationLocale(displayedLanguage());
        QCOMPARE(QLocale().language(), QLocale::Chinese);
        // Chinese groups by ten thousand: 4,390,000 / 10,000 = 439, followed by 万. The same value
        // reads 4.39M in English below.
        QCOMPARE(formattedUsageValue(4'390'000, UsageUnit::count, QLocale()), QString("439万"));
        QCOMPARE(CalendarSystem().monthTitle(QDate(2026, 12, 1)), QString("2026年12月"));
        // Built after the switch, so the button gets its label with Chinese in force.
        QDialogButtonBox buttons(QDialogButtonBox::Cancel);
        QCOMPARE(buttons.button(QDialogButtonBox::Cancel)->text(), QString("取消"));

        // Switching back in the same process shows that nothing Chinese stays behind; a new button
        // box is built for it.
        applyLanguage(AppLanguage::english, TOLVIK_LOCALE_DIR);
        applyApplicationLocale(displayedLanguage());
        QCOMPARE(QLocale().language(), QLocale::English);
        QCOMPARE(formattedUsageValue(4'390'000, UsageUnit::count, QLocale()), QString("4.39M"));
        QCOMPARE(CalendarSystem().monthTitle(QDate(2026, 12, 1)), QString("December 2026"));
        QDialogButtonBox english(QDialogButtonBox::Cancel);
        QCOMPARE(english.button(QDialogButtonBox::Cancel)->text(), QString("Cancel"));
    }

    // One rounding rule (an exact half to the even neighbour) and the locale's
    // digits, grouping and sign placement.
    void percentages_data() {
        QTest::addColumn<double>("fraction");
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("text");
        QTest::newRow("82 %") << 0.82 << "en_US"
                              << "82%";
        // 0.125 is 12.5 %, halfway between 12 and 13, and goes to the even 12; 37.5 % in the next
        // row goes up to 38. Rounding halves up would fail here, rounding them down would fail
        // there.
        QTest::newRow("half down to even") << 0.125 << "en_US"
                                           << "12%";
        QTest::newRow("half up to even") << 0.375 << "en_US"
                                         << "38%";
        QTest::newRow("half a percent") << 0.005 << "en_US"
                                        << "0%";
        QTest::newRow("99.5 % up to even") << 0.995 << "en_US"
                                           << "100%";
        QTest::newRow("full") << 1.0 << "en_US"
                              << "100%";
        // Use beyond the quota is shown in full: 12.0 is 1200 %, with the locale's thousands
        // separator.
        QTest::newRow("not capped, grouped") << 12.0 << "en_US"
                                             << "1,200%";
        // NaN must still give a readable figure, 0%.
        QTest::newRow("no number") << std::nan("") << "en_US"
                                   << "0%";
        QTest::newRow("Chinese") << 1.04 << "zh_CN"
                                 << "104%";
        QTest::newRow("German region: a no-break space before the sign")
            << 0.5 << "en_DE" << QStringLiteral(u"50\u00A0%");
    }
    void percentages() {
        QFETCH(double, fraction);
        QFETCH(QString, locale);
        QFETCH(QString, text);
        QCOMPARE(percentText(fraction, QLocale(locale)), text);
    }

    // The panel's row writes the same figure and the same "used / quota" as
    // the widget's bar row: 12.5 % is 12 % in both.
    void thePanelRowUsesTheSameTexts() {
        useLanguage(AppLanguage::english);
        // 12,500 / 100,000 = 0.125, an exact half, so a row with its own half-up rounding would
        // show 13%.
        const UsageItem item = usageItem(UsageService::workers, "requests", 12'500, 100'000);
        UsageRow row(item, 1.0, nullptr, Date::fromUnix(1'767'225'600));
        // Comparing with the shared function ties the row to it; the literal on the next line also
        // catches a change made in the function itself.
        QCOMPARE(row.figureText(), percentText(0.125, QLocale()));
        QCOMPARE(row.figureText(), QString("12%"));
        QCOMPARE(row.valueText(), usedOfQuotaText(item, QLocale()));
        QCOMPARE(row.valueText(), QString("12.5K / 100K"));
    }
};

TOLVIK_QTEST_MAIN(ShellLocaleTest)
#include "shell_locale_test.moc"
