// The widget's families drawn from entries: ring selection and order, the
// drawing rules of rings and bars, the layout of each family, taps, and
// screenshots of every family and state in English and Simplified Chinese.
#include <QApplication>
#include <QImage>
#include <QTest>
#include <memory>

#include "TolvikCore/Support/Localization.h"
#include "TolvikWidgets/Views/UsageWidget.h"
#include "TolvikWidgets/Views/WidgetComponents.h"
#include "WidgetTestSupport.h"
#include "qtsupport/QtTestMain.h"
#include "qtsupport/Screenshots.h"

using namespace tolvik;
using namespace tolvik::testing;

// Builds entries from fixed dates and checks them at three depths: the functions that pick rings,
// colours and texts, the rectangles of a view's layout, and the painted window. The window tests
// pass entry and locale together through setEntry and only then read content, layout or title. The
// entry's date, not the system clock, decides whether data is stale, so a test sets the age by
// choosing two dates. The metatype declaration lets a WidgetFamily be a test column.
Q_DECLARE_METATYPE(tolvik::WidgetFamily)

namespace {

// The level is passed in and not worked out from the numbers, so a ring with 1040 of 1000 used
// still says normal unless the caller asks otherwise.
WidgetRing ringOf(double used, std::optional<double> quota, UsageUnit unit = UsageUnit::count,
                  UsageItem::Level level = UsageItem::Level::normal) {
    UsageItem item = usageItem(UsageService::kv, "writes", used, quota, unit, BillingPeriod::day(noon));
    return WidgetRing{UsageService::kv, item, level};
}

// The ids keep the order of the rings, so one comparison checks both which rings were chosen and
// how they are arranged.
std::vector<std::string> ringIDs(const WidgetAccountUsage& usage) {
    std::vector<std::string> ids;
    for (const auto& ring : usage.rings) ids.push_back(ring.item.id());
    return ids;
}

WidgetDataEntry entryOf(std::optional<WidgetData> data, Date date = noon, bool placeholder = false) {
    return WidgetDataEntry{date, std::move(data), placeholder};
}

QLocale localeFor(AppLanguage language) {
    return QLocale(language == AppLanguage::simplifiedChinese ? QStringLiteral("zh-Hans")
                                                              : QStringLiteral("en"));
}

}  // namespace

class WidgetViewsTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init() { folder_ = std::make_unique<SharedFolder>(); }
    void cleanup() { folder_.reset(); }

    void sampleRingsPerFamily();
    void drawingThresholdAndPercentages_data();
    void drawingThresholdAndPercentages();
    void colourFollowsFreshnessThenLevel();
    void barRowDetails_data();
    void barRowDetails();
    void familyLayouts();
    void ringIsPaintedInTheLevelColourOrMuted();
    void tapOpensTheAccountsUsage();
    void windowTitleFollowsTheLanguage();
    void screenshotsOfEveryFamilyAndState_data();
    void screenshotsOfEveryFamilyAndState();

private:
    std::unique_ptr<SharedFolder> folder_;
};

void WidgetViewsTest::initTestCase() {
    // Qt calls this once before the first test, so the fonts are set before any window measures or
    // paints text.
    useTestFonts();
}

// Selection and order are separate steps. The medium family has three places; D1 is over its quota
// and KV is at the warning level, yet the Workers ring with its normal level stands first, because
// the chosen rings are put back into the service order. The large family adds R2 between Workers
// and D1 rather than at the end.
void WidgetViewsTest::sampleRingsPerFamily() {
    const WidgetDataEntry entry = entryOf(sampleWidgetData(noon), noon);
    // The rings are chosen by usage, then laid out in the service order.
    QCOMPARE(ringIDs(entryContent(entry, WidgetFamily::small)), std::vector<std::string>{"d1.rowsRead"});
    QCOMPARE(ringIDs(entryContent(entry, WidgetFamily::medium)),
             (std::vector<std::string>{"workers.requests", "d1.rowsRead", "kv.writes"}));
    QCOMPARE(ringIDs(entryContent(entry, WidgetFamily::large)),
             (std::vector<std::string>{"workers.requests", "r2.classA", "d1.rowsRead", "kv.writes"}));
    const auto medium = entryContent(entry, WidgetFamily::medium);
    QCOMPARE(medium.rings[0].level, UsageItem::Level::normal);
    QCOMPARE(medium.rings[1].level, UsageItem::Level::exceeded);
    QCOMPARE(medium.rings[2].level, UsageItem::Level::warning);
    QCOMPARE(medium.accountName, std::optional<std::string>("acme-production"));
    // The link carries the account's id, "prod", and not the name that the widget shows.
    QCOMPARE(medium.link->string(), std::string("tolvik://usage?account=prod"));

    // An entry without data draws like data without an account.
    const auto empty = entryContent(entryOf(std::nullopt), WidgetFamily::medium);
    QVERIFY(empty.rings.empty());
    QVERIFY(!empty.accountName && !empty.fetchedAt && !empty.link);
    // Without a fetch time there is nothing that could be old, so the content does not count as
    // stale.
    QCOMPARE(empty.freshness, WidgetFreshness::current);
}

void WidgetViewsTest::drawingThresholdAndPercentages_data() {
    QTest::addColumn<double>("used");
    QTest::addColumn<double>("quota");  // -1: none
    QTest::addColumn<double>("drawn");  // -1: nothing drawn
    QTest::addColumn<QString>("percentage");
    QTest::newRow("no quota") << 500.0 << -1.0 << -1.0 << "0%";
    QTest::newRow("quota 0") << 500.0 << 0.0 << -1.0 << "0%";
    QTest::newRow("0.4 %: track only") << 4.0 << 1000.0 << -1.0 << "0%";
    QTest::newRow("0.5 %: a thin arc reading 0%") << 5.0 << 1000.0 << 0.005 << "0%";
    QTest::newRow("0.6 %: a thin arc reading 1%") << 6.0 << 1000.0 << 0.006 << "1%";
    QTest::newRow("half to even, down") << 125.0 << 1000.0 << 0.125 << "12%";
    QTest::newRow("half to even, up") << 375.0 << 1000.0 << 0.375 << "38%";
    QTest::newRow("82 %") << 820.0 << 1000.0 << 0.82 << "82%";
    QTest::newRow("99.5 %: reads 100%") << 995.0 << 1000.0 << 0.995 << "100%";
    QTest::newRow("100 %") << 1000.0 << 1000.0 << 1.0 << "100%";
    QTest::newRow("104 % drawn full") << 1040.0 << 1000.0 << 1.0 << "104%";
    QTest::newRow("twelve times: not capped, grouped") << 12000.0 << 1000.0 << 1.0 << "1,200%";
}

void WidgetViewsTest::drawingThresholdAndPercentages() {
    QFETCH(double, used);
    QFETCH(double, quota);
    QFETCH(double, drawn);
    QFETCH(QString, percentage);
    // A negative cell stands for no quota, which is not the same as the row with a quota of 0.
    const WidgetRing ring = ringOf(used, quota < 0 ? std::nullopt : std::optional(quota));
    QCOMPARE(percentageText(ring, QLocale(QStringLiteral("en_US"))), percentage);
    auto fraction = drawnFraction(ring);
    // For a bar 100 wide and 6 high, 82 % fills 82, while 0.5 % would fill 0.5 and is widened to
    // 6.
    auto fill = barFillWidth(ring, 100, 6);
    if (drawn < 0) {
        QVERIFY(!fraction);
        QVERIFY(!fill);
    } else {
        QVERIFY(fraction);
        // QCOMPARE allows doubles a tiny relative difference, so the rounding of the division does
        // not matter.
        QCOMPARE(*fraction, drawn);
        // Never narrower than a circle of the bar's height.
        QCOMPARE(*fill, std::max(drawn * 100, 6.0));
    }
}

void WidgetViewsTest::colourFollowsFreshnessThenLevel() {
    using Level = UsageItem::Level;
    QCOMPARE(ringColor(WidgetFreshness::current, Level::normal), WidgetColor::green);
    QCOMPARE(ringColor(WidgetFreshness::current, Level::warning), WidgetColor::orange);
    QCOMPARE(ringColor(WidgetFreshness::current, Level::exceeded), WidgetColor::red);
    // Old data or a lost authorization mutes the colour at all three levels, so a red ring can
    // only mean a current reading over the quota.
    for (auto freshness : {WidgetFreshness::stale, WidgetFreshness::needsReauthorization}) {
        for (auto level : {Level::normal, Level::warning, Level::exceeded})
            QCOMPARE(ringColor(freshness, level), WidgetColor::secondary);
    }
    QCOMPARE(headerSymbol(WidgetFreshness::current), std::nullopt);
    QCOMPARE(headerSymbol(WidgetFreshness::stale),
             std::optional(QStringLiteral("clock.badge.exclamationmark")));
    QCOMPARE(headerSymbol(WidgetFreshness::needsReauthorization),
             std::optional(QStringLiteral("person.crop.circle.badge.exclamationmark")));
}

// The three texts are the metric's title, the value with its quota, and the period. A quota of 0
// is written out as "820 / 0", although a ring with the same quota draws nothing; only a missing
// quota leaves out the slash.
void WidgetViewsTest::barRowDetails_data() {
    QTest::addColumn<QString>("locale");
    QTest::addColumn<double>("quota");  // -1: none
    QTest::addColumn<QStringList>("details");
    QTest::newRow("with a quota") << "en" << 1000.0 << QStringList{"Writes", "820 / 1K", "Daily"};
    QTest::newRow("without a quota") << "en" << -1.0 << QStringList{"Writes", "820", "Daily"};
    QTest::newRow("quota 0 still shown") << "en" << 0.0 << QStringList{"Writes", "820 / 0", "Daily"};
    QTest::newRow("Simplified Chinese")
        << "zh-Hans" << 100000.0
        << QStringList{QString::fromUtf8("写入"), QString::fromUtf8("820 / 10万"), QString::fromUtf8("每日")};
}

void WidgetViewsTest::barRowDetails() {
    QFETCH(QString, locale);
    QFETCH(double, quota);
    QFETCH(QStringList, details);
    const WidgetRing ring = ringOf(820, quota < 0 ? std::nullopt : std::optional(quota));
    // The qualifier is needed: this test method has the same name as the function it checks and
    // would hide it.
    QCOMPARE(tolvik::barRowDetails(ring, QLocale(locale)), details);
}

void WidgetViewsTest::familyLayouts() {
    // Seven rows fit the large widget, 14 apart from the top.
    UsageWidgetWindow largeWindow(WidgetFamily::large);
    // The layout depends on the entry, so it is read only after setEntry.
    largeWindow.view().setEntry(entryOf(everyServiceData(noon, noon - 60)), QLocale("en"));
    auto rows = largeWindow.view().layout().rows;
    QCOMPARE(rows.size(), std::size_t(7));
    // The first row starts at 22, and the second starts 14 below the bottom of the first.
    QCOMPARE(rows[0].top(), 14.0 + 8.0);
    QCOMPARE(rows[1].top() - rows[0].bottom(), 14.0);
    QVERIFY2(rows.back().bottom() <= largeWindow.view().height(), "the seventh row is cut off");

    // A medium widget with one eligible service: one column across the width.
    WidgetData one = everyServiceData(noon, noon - 60);
    // Keeping only the first usage item leaves a single service with something to show.
    one.account->usage.resize(1);
    UsageWidgetWindow medium(WidgetFamily::medium);
    medium.view().setEntry(entryOf(one), QLocale("en"));
    auto columns = medium.view().layout().ringColumns;
    QCOMPARE(columns.size(), std::size_t(1));
    QCOMPARE(columns[0].width(), double(medium.view().width()));
    // The ring block sits below the header, at least 8 apart.
    QVERIFY(columns[0].top() >= 14.0 + 8.0);

    // The added item belongs to another service and so gets a column of its own; a second item of
    // the same service would not prove that.
    one.account->usage.push_back(everyServiceData(noon, noon).account->usage[5]);
    // The same window is used again, so this also shows that a new entry replaces the earlier
    // layout.
    medium.view().setEntry(entryOf(one), QLocale("en"));
    columns = medium.view().layout().ringColumns;
    QCOMPARE(columns.size(), std::size_t(2));
    // Dividing by 2.0 keeps the half when the width is odd.
    QCOMPARE(columns[1].left(), medium.view().width() / 2.0);
}

void WidgetViewsTest::ringIsPaintedInTheLevelColourOrMuted() {
    // The small widget's ring top (where every arc starts) in the sample: D1 at
    // 104 %, red while current, the secondary colour once stale.
    const WidgetData sample = sampleWidgetData(noon);
    const Date fetched = *sample.account->usageFetchedAt;
    // The data stays the same and only the entry's date moves, so a change of colour can come from
    // nothing but the age. A new window for each call keeps the two pictures independent.
    auto topOfRing = [&](Date entryDate) {
        UsageWidgetWindow window(WidgetFamily::small);
        window.view().setEntry(entryOf(sample, entryDate), QLocale("en"));
        const auto column = window.view().layout().ringColumns.at(0);
        // grab paints the window into an image without its having to be shown.
        const QImage image = window.grab().toImage();
        // The layout is in the view's coordinates but the image covers the whole window, so the
        // point has to be converted. Going 3 below the column's top moves it from the edge into
        // the ring's stroke.
        const QPoint top =
            window.view().mapTo(&window, QPointF(column.center().x(), column.top() + 3).toPoint());
        return image.pixelColor(top);
    };
    const QColor current = topOfRing(fetched + 60);
    // The limits are loose, so the check accepts any clear red and does not tie the test to one
    // exact shade.
    QVERIFY2(current.red() > 200 && current.green() < 100 && current.blue() < 100,
             qPrintable(current.name()));
    // At 1801 s the data is just past the 1800 s for which it counts as current.
    const QColor stale = topOfRing(fetched + 1801);
    // Nearly equal red, green and blue mean a grey; how light it is does not matter here.
    QVERIFY2(std::abs(stale.red() - stale.green()) < 20 && std::abs(stale.green() - stale.blue()) < 20,
             qPrintable(stale.name()));
}

void WidgetViewsTest::tapOpensTheAccountsUsage() {
    std::vector<std::string> opened;
    UsageWidgetWindow window(WidgetFamily::small);
    // The opener is replaced by one that records the address, so the test launches nothing. The
    // list is declared before the window and therefore outlives it.
    window.setLinkOpener([&](const Url& url) { opened.push_back(url.string()); });
    window.view().setEntry(entryOf(everyServiceData(noon, noon - 60)), QLocale("en"));
    QTest::mouseClick(&window, Qt::LeftButton, {}, QPoint(20, 100));
    QCOMPARE(opened, std::vector<std::string>{"tolvik://usage?account=4f9c2a7d81e04b6c9a3e5d7f1b2c8e60"});

    // A drag moves the widget and opens nothing.
    const QPoint before = window.pos();
    QTest::mousePress(&window, Qt::LeftButton, {}, QPoint(20, 20));
    // The event is built by hand so that it reports the left button as held during the move.
    // NoButton is the button that changed, and a move changes none.
    QMouseEvent move(QEvent::MouseMove, QPointF(60, 50), window.mapToGlobal(QPointF(60, 50)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&window, &move);
    QTest::mouseRelease(&window, Qt::LeftButton, {}, QPoint(60, 50));
    // From (20, 20) to (60, 50) is a step of (40, 30), and the window must have moved by exactly
    // that.
    QCOMPARE(window.pos(), before + QPoint(40, 30));
    QCOMPARE(opened.size(), std::size_t(1));
    // The next window of that size opens where this one was left.
    QCOMPARE(UsageWidgetWindow(WidgetFamily::small).pos(), window.pos());

    // Without an account a tap leads nowhere.
    window.view().setEntry(entryOf(WidgetData{std::nullopt, 1, {}}), QLocale("en"));
    // The click lands where the first one opened a link, so only the missing account can explain
    // that nothing opens.
    QTest::mouseClick(&window, Qt::LeftButton, {}, QPoint(20, 100));
    QCOMPARE(opened.size(), std::size_t(1));
}

// Three families times six states give 18 rows, and each row is drawn in two languages. The state
// names are matched as text in the test function, so both lists must be changed together.
void WidgetViewsTest::screenshotsOfEveryFamilyAndState_data() {
    QTest::addColumn<WidgetFamily>("family");
    QTest::addColumn<QString>("state");
    for (auto family : {WidgetFamily::small, WidgetFamily::medium, WidgetFamily::large}) {
        for (const char* state : {"data", "stale", "reauthorization", "placeholder", "nodata", "preview"}) {
            QTest::addRow("%s-%s", qPrintable(widgetFamilyName(family)), state) << family << QString(state);
        }
    }
}

void WidgetViewsTest::screenshotsOfEveryFamilyAndState() {
    QFETCH(WidgetFamily, family);
    QFETCH(QString, state);
    for (AppLanguage language : {AppLanguage::english, AppLanguage::simplifiedChinese}) {
        // A state that matches none of the names below would leave this entry at its default.
        WidgetDataEntry entry;
        if (state == QStringLiteral("data")) entry = entryOf(everyServiceData(noon, noon - 180));
        if (state == QStringLiteral("stale")) entry = entryOf(everyServiceData(noon, noon - 7200));
        // The data is only 300 s old, so its age alone would make it current; the account's flag
        // has to win.
        if (state == QStringLiteral("reauthorization"))
            entry = entryOf(everyServiceData(noon, noon - 300, true));
        // The placeholder and the preview share the sample and the date, and differ only in the
        // placeholder flag.
        if (state == QStringLiteral("placeholder")) entry = entryOf(sampleWidgetData(noon), noon, true);
        if (state == QStringLiteral("nodata")) entry = entryOf(std::nullopt);
        if (state == QStringLiteral("preview")) entry = entryOf(sampleWidgetData(noon));

        UsageWidgetWindow window(family);
        window.view().setEntry(entry, localeFor(language));
        const auto content = window.view().content();
        if (state == QStringLiteral("nodata"))
            QVERIFY(content.rings.empty());
        else
            QCOMPARE(int(content.rings.size()) > 0, true);
        if (state == QStringLiteral("stale")) QCOMPARE(content.freshness, WidgetFreshness::stale);
        if (state == QStringLiteral("reauthorization"))
            QCOMPARE(content.freshness, WidgetFreshness::needsReauthorization);
        // The name holds family, state and language, so no picture overwrites another.
        const QString path = saveScreenshot(
            window,
            QStringLiteral("widget-%1-%2-%3").arg(widgetFamilyName(family), state, languageSuffix(language)));
        // Reading the file back shows that it was written: a missing or broken image has no size
        // and fails the comparison.
        QVERIFY(QImage(path).size() == window.size());
    }
}

// The language can change while a widget runs: its window title follows.
void WidgetViewsTest::windowTitleFollowsTheLanguage() {
    // The entry has no data in any step, so the title can only follow the locale. One window is
    // used throughout, because a new one would not show that a title already set is replaced.
    UsageWidgetWindow window(WidgetFamily::small);
    window.view().setEntry(entryOf(std::nullopt), localeFor(AppLanguage::english));
    QCOMPARE(window.windowTitle(), QStringLiteral("Usage"));
    window.view().setEntry(entryOf(std::nullopt), localeFor(AppLanguage::simplifiedChinese));
    QCOMPARE(window.windowTitle(), QString::fromUtf8("用量"));
    // Screen readers use the accessible name, so it has to change together with the title.
    QCOMPARE(window.accessibleName(), window.windowTitle());
    // Going back to English shows that the title follows every change and not only the first.
    window.view().setEntry(entryOf(std::nullopt), localeFor(AppLanguage::english));
    QCOMPARE(window.windowTitle(), QStringLiteral("Usage"));
}

TOLVIK_QTEST_MAIN(WidgetViewsTest)
#include "widget_views_test.moc"
