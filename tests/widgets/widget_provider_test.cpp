// The widget's inputs and timeline: the shared data file read all or nothing,
// the shared language, the sample, and when the next timeline is asked for.
#include <QTest>
#include <memory>

#include "Tolvik/Display/UsageTexts.h"
#include "TolvikCore/Support/Localization.h"
#include "TolvikCore/Usage/WidgetContent.h"
#include "WidgetTestSupport.h"
#include "qtsupport/QtTestMain.h"

using namespace tolvik;
using namespace tolvik::testing;

namespace {

// The tests put a data file or a language into a SharedFolder and check what the loading functions
// and WidgetDataProvider make of it. The provider takes its clock as a function, so the tests fix
// the present, mostly at noon, and state expected times exactly. The fetch time drives two
// results: when the next timeline is due and whether the content counts as stale. The sample is
// shared by the whole process, so a test that uses it must not assume which call built it.
WidgetData dataFetchedAt(std::optional<Date> fetchedAt) {
    // Without an argument the data counts as fetched at noon, not as never fetched. A case that
    // needs no fetch time has to clear it afterwards.
    return everyServiceData(noon, fetchedAt ? *fetchedAt : noon, false, 1);
}

}  // namespace

class WidgetProviderTest : public QObject {
    Q_OBJECT

private slots:
    // Qt runs init and cleanup around every data row, so each row starts with a SharedFolder of
    // its own and writes nothing into the folder of the next.
    void init() { folder_ = std::make_unique<SharedFolder>(); }
    void cleanup() { folder_.reset(); }

    void reloadPolicy_data();
    void reloadPolicy();
    void fileIsReadWholeOrNotAtAll_data();
    void fileIsReadWholeOrNotAtAll();
    void entryPointsAndTheSample();
    void sampleIsBuiltOncePerProcess();
    void sharedLanguageDecidesTheLocale();
    void localizedTextLooksUpOnlyNonEnglish_data();
    void localizedTextLooksUpOnlyNonEnglish();

private:
    std::unique_ptr<SharedFolder> folder_;
};

// With a fetch time the expected delay is the later of 30 minutes after the fetch and 15 minutes
// from now. Fetched 180 s ago gives 1800 - 180 = 1620; at 900 s both sides are 900; at 901 s the
// rest would be 899, so 900 wins. A fetch 600 s in the future gives 1800 + 600 = 2400.
void WidgetProviderTest::reloadPolicy_data() {
    QTest::addColumn<int>("dataKind");  // 0 none, 1 no account, 2 no fetch time, 3 fetched
    // Qt checks the type of each cell at run time, so whole numbers in this column are written as
    // 0.0 and not as 0.
    QTest::addColumn<double>("fetchedAgo");
    QTest::addColumn<double>("expectedAfterNow");  // -1: never
    QTest::newRow("no data: never") << 0 << 0.0 << -1.0;
    QTest::newRow("no account: never") << 1 << 0.0 << -1.0;
    QTest::newRow("no fetch time: never") << 2 << 0.0 << -1.0;
    QTest::newRow("fetched 180 s ago: when it turns stale") << 3 << 180.0 << 1620.0;
    QTest::newRow("fetched 900 s ago: the tie takes 15 minutes") << 3 << 900.0 << 900.0;
    QTest::newRow("fetched 901 s ago: 15 minutes") << 3 << 901.0 << 900.0;
    QTest::newRow("fetched two hours ago: 15 minutes") << 3 << 7200.0 << 900.0;
    QTest::newRow("fetched in the future: 30 minutes after it") << 3 << -600.0 << 2400.0;
}

void WidgetProviderTest::reloadPolicy() {
    QFETCH(int, dataKind);
    QFETCH(double, fetchedAgo);
    QFETCH(double, expectedAfterNow);
    std::optional<WidgetData> data;
    if (dataKind == 1) data = WidgetData{std::nullopt, 1, UsageService::allCases()};
    if (dataKind == 2) {
        data = dataFetchedAt(noon);
        // Only the time is cleared; the account and its usage stay, so the row differs from the
        // one without an account.
        data->account->usageFetchedAt.reset();
    }
    if (dataKind == 3) data = dataFetchedAt(noon - fetchedAgo);
    const ReloadPolicy policy = WidgetDataProvider::reloadPolicy(data, noon);
    if (expectedAfterNow < 0) {
        QCOMPARE(policy, ReloadPolicy::never());
    } else {
        // A failed check leaves the function, so the optional is not dereferenced when it is
        // empty.
        QVERIFY(policy.after);
        QCOMPARE(*policy.after - noon, expectedAfterNow);
    }
}

// The rows vary one valid document, a piece at a time, so a failing row points to the piece it
// changed. An unknown key is tolerated, but an unknown service or a missing or mistyped count
// rejects the whole file. The hasAccount cell matters only in rows that are readable.
void WidgetProviderTest::fileIsReadWholeOrNotAtAll_data() {
    QTest::addColumn<QByteArray>("text");  // empty: no file
    QTest::addColumn<bool>("readable");
    QTest::addColumn<bool>("hasAccount");
    const QByteArray item =
        R"({"service":"kv","metric":"writes","used":820,"quota":1000,"isBilledBeyondQuota":false,)"
        R"("unit":{"count":{}},"period":{"kind":{"daily":{}},"start":794880000,"end":794966400}})";
    // The account piece brings its own trailing comma, so leaving it out still gives valid JSON:
    // "{" + "" + rest + "}".
    auto document = [&](const QByteArray& account, const QByteArray& rest) {
        return "{" + account + rest + "}";
    };
    const QByteArray account =
        R"("account":{"id":"a1","name":"acme","needsReauthorization":false,"usage":[)" + item +
        R"(],"usageFetchedAt":794900000},)";
    const QByteArray rest = R"("monitoredAccountCount":2,"serviceOrder":["kv","workers"])";
    QTest::newRow("no file") << QByteArray() << false << false;
    QTest::newRow("valid file") << document(account, rest) << true << true;
    QTest::newRow("unknown keys are ignored")
        << document(account, rest + R"(,"later":{"x":1})") << true << true;
    QTest::newRow("no account key") << document("", rest) << true << false;
    QTest::newRow("null account") << document(R"("account":null,)", rest) << true << false;
    // replace edits the array in place, so each row works on a copy of the account text.
    QTest::newRow("account without fetch time")
        << document(QByteArray(account).replace(R"(,"usageFetchedAt":794900000)", ""), rest) << true << true;
    // This is well-formed JSON. One unknown service makes the whole file unreadable instead of
    // dropping just that item.
    QTest::newRow("item of an unknown service")
        << document(QByteArray(account).replace(R"("service":"kv")", R"("service":"queues")"), rest) << false
        << false;
    QTest::newRow("unknown service in the order")
        << document(account, R"("monitoredAccountCount":2,"serviceOrder":["kv","queues"])") << false << false;
    QTest::newRow("missing monitoredAccountCount")
        << document(account, R"("serviceOrder":["kv"])") << false << false;
    QTest::newRow("count of the wrong type")
        << document(account, R"("monitoredAccountCount":"2","serviceOrder":["kv"])") << false << false;
    // The first 120 bytes end inside the first usage item, after the account's id and name, so a
    // reader that kept partial results would show up here.
    QTest::newRow("cut off mid-document") << document(account, rest).left(120) << false << false;
    QTest::newRow("not JSON") << QByteArray("\x89PNG\r\n") << false << false;
    // A single space stands in for an empty file, because an empty array in this column means that
    // no file is written.
    QTest::newRow("empty file") << QByteArray(" ") << false << false;
    // The JSON library takes a NUL byte for the end of the text.
    QTest::newRow("a NUL byte after the document")
        << document(account, rest) + QByteArray("\0{}", 3) << false << false;
}

void WidgetProviderTest::fileIsReadWholeOrNotAtAll() {
    QFETCH(QByteArray, text);
    QFETCH(bool, readable);
    QFETCH(bool, hasAccount);
    // toStdString copies by length, so a NUL byte inside the text reaches the file.
    if (!text.isEmpty()) folder_->writeText(text.toStdString());
    auto data = loadWidgetData();
    QCOMPARE(data.has_value(), readable);
    if (data) QCOMPARE(data->account.has_value(), hasAccount);

    // The timeline carries what was read; without data it asks for nothing itself.
    WidgetDataProvider provider([] { return noon; });
    WidgetTimeline timeline = provider.timeline();
    // The provider reads the file by itself; both reads must agree, also when both yield nothing.
    QCOMPARE(timeline.entry.data, data);
    QVERIFY(!timeline.entry.isPlaceholder);
    QCOMPARE(timeline.entry.date, noon);
    // A readable row is left out here because its policy depends on the account and the fetch
    // time, which reloadPolicy covers.
    if (!readable) QCOMPARE(timeline.policy, ReloadPolicy::never());
}

// The file and the sample hold different data, so each comparison shows which of the two an entry
// point used. The same provider is asked again after the file is removed: snapshot(false) then has
// no data, which shows that it keeps no earlier read, while the placeholder still has the sample.
void WidgetProviderTest::entryPointsAndTheSample() {
    const WidgetData file = dataFetchedAt(noon - 60);
    folder_->writeData(file);
    WidgetDataProvider provider([] { return noon; });

    const WidgetDataEntry placeholder = provider.placeholder();
    QVERIFY(placeholder.isPlaceholder);
    QCOMPARE(placeholder.data, std::optional(sampleWidgetData(noon)));

    // A preview shows the sample even beside a valid file; otherwise the file.
    QCOMPARE(provider.snapshot(true).data, std::optional(sampleWidgetData(noon)));
    QVERIFY(!provider.snapshot(true).isPlaceholder);
    QCOMPARE(provider.snapshot(false).data, std::optional(file));
    QCOMPARE(provider.timeline().entry.data, std::optional(file));

    folder_->removeData();
    QCOMPARE(provider.snapshot(false).data, std::nullopt);
    QCOMPARE(provider.placeholder().data, std::optional(sampleWidgetData(noon)));
}

void WidgetProviderTest::sampleIsBuiltOncePerProcess() {
    // The first use of the sample in this program fixes its moment.
    const WidgetData& first = sampleWidgetData(noon);
    // The moment is worked back from the data, 180 s after the fetch time, so the test holds even
    // if another call built the sample first.
    const Date builtAt = *first.account->usageFetchedAt + 180;
    // Asking with a moment one hour later must not move the fetch time.
    const WidgetData& later = sampleWidgetData(noon + 3600);
    QCOMPARE(*later.account->usageFetchedAt, builtAt - 180);

    const auto& account = *first.account;
    QCOMPARE(account.id, std::string("prod"));
    QCOMPARE(account.name, std::string("acme-production"));
    QVERIFY(!account.needsReauthorization);
    QCOMPARE(first.monitoredAccountCount, std::int64_t(2));
    QCOMPARE(first.serviceOrder, UsageService::allCases());
    QCOMPARE(account.usage.size(), std::size_t(5));
    // The indexes rely on the fixed order of the sample's usage items; the id check guards the
    // level check that follows.
    QCOMPARE(account.usage[3].id(), std::string("d1.rowsRead"));
    QCOMPARE(account.usage[3].level(), UsageItem::Level::exceeded);
    QCOMPARE(account.usage[1].level(), UsageItem::Level::warning);
    QCOMPARE(account.usage[4].period.kind, BillingPeriod::Kind::monthly);

    // Drawn long after it was built, the preview shows it stale.
    WidgetDataProvider provider([builtAt] { return builtAt + 1621; });
    const WidgetDataEntry preview = provider.snapshot(true);
    QCOMPARE(WidgetContent(preview.data, 1, "tolvik", preview.date).usage.freshness, WidgetFreshness::stale);
    // The data was fetched 180 s before builtAt, so its age here is 1620 + 180 = 1800 s and still
    // current. One second more, 1801 s, is stale in the check above.
    WidgetDataProvider early([builtAt] { return builtAt + 1620; });
    const WidgetDataEntry fresh = early.snapshot(true);
    QCOMPARE(WidgetContent(fresh.data, 1, "tolvik", fresh.date).usage.freshness, WidgetFreshness::current);
}

void WidgetProviderTest::sharedLanguageDecidesTheLocale() {
    // The expected fallback is worked out from the machine's own locale, so the test passes on
    // English and Chinese systems alike. Only the Simplified Han script leads to Chinese; anything
    // else becomes English.
    const QLocale followingTheSystem = applicationLocale(
        QLocale::system().script() == QLocale::SimplifiedHanScript ? AppLanguage::simplifiedChinese
                                                                   : AppLanguage::english,
        QLocale::system());
    QCOMPARE(sharedLanguage(), std::nullopt);
    QCOMPARE(widgetLocale(), followingTheSystem);

    folder_->writeLanguage(QStringLiteral("zh-Hans"));
    QCOMPARE(sharedLanguage(), std::optional(QStringLiteral("zh-Hans")));
    QCOMPARE(widgetLocale().language(), QLocale::Chinese);
    QCOMPARE(widgetLocale().script(), QLocale::SimplifiedHanScript);

    // Read anew on every call: a change shows at once.
    folder_->writeLanguage(QStringLiteral("en"));
    QCOMPARE(widgetLocale().language(), QLocale::English);
    // Writing no value takes the setting back, and the locale must follow the system again rather
    // than keep the last language.
    folder_->writeLanguage(std::nullopt);
    QCOMPARE(sharedLanguage(), std::nullopt);
    QCOMPARE(widgetLocale(), followingTheSystem);
}

// Each key is its own English text, so a lookup that finds nothing still gives readable output.
// The rows cover both ways to that result: a locale with no catalogue and a key missing from the
// Chinese one.
void WidgetProviderTest::localizedTextLooksUpOnlyNonEnglish_data() {
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("expected");
    QTest::newRow("en is the key") << "en"
                                   << "No Usage to show yet"
                                   << "No Usage to show yet";
    QTest::newRow("British English is en") << "en_GB"
                                           << "Daily"
                                           << "Daily";
    QTest::newRow("zh-Hans from the catalogue")
        << "zh-Hans"
        << "No Usage to show yet" << QString::fromUtf8("暂无用量可显示");
    QTest::newRow("zh_CN metric title") << "zh_CN"
                                        << "Rows read" << QString::fromUtf8("读取行数");
    QTest::newRow("zh without a translation is the key") << "zh-Hans"
                                                         << "rowsread"
                                                         << "rowsread";
    QTest::newRow("a language without a catalogue is the key") << "fr_FR"
                                                               << "Monthly"
                                                               << "Monthly";
    // The language is Chinese here too, so the choice of catalogue has to look at the script and
    // not at the language alone.
    QTest::newRow("Traditional Chinese has no catalogue") << "zh_TW"
                                                          << "Monthly"
                                                          << "Monthly";
}

void WidgetProviderTest::localizedTextLooksUpOnlyNonEnglish() {
    QFETCH(QString, locale);
    QFETCH(QString, key);
    QFETCH(QString, expected);
    // Whatever language the process applied last, the locale decides.
    for (AppLanguage applied : {AppLanguage::english, AppLanguage::simplifiedChinese}) {
        // With both languages applied in turn, a lookup that used the process language instead of
        // the locale would fail in one of the two passes.
        applyLanguage(applied, TOLVIK_LOCALE_DIR);
        QCOMPARE(localizedText({key.toStdString()}, QLocale(locale)), expected);
    }
}

TOLVIK_QTEST_MAIN(WidgetProviderTest)
#include "widget_provider_test.moc"
