// The usage display helpers that the application and the widget program share:
// metric titles and values in their units, in English and Simplified Chinese.
#include <QLocale>
#include <QTest>

#include "Tolvik/Display/UsageDisplay.h"
#include "TolvikCore/Support/Localization.h"
#include "qtsupport/QtTestMain.h"

using namespace tolvik;

// Checks that metricTitle turns a service and metric into a key, that tr finds this key in the
// catalogue of the applied language, and that formattedUsageValue writes a number for a locale
// passed as an argument. Tables of plain C strings and numbers become test rows, each settled by
// one comparison. The applied language belongs to the whole process, so the test that changes it
// sets English again at its end. The metatype declaration lets a UsageUnit travel through a test
// column.
Q_DECLARE_METATYPE(tolvik::UsageUnit)

class UsageDisplayTest : public QObject {
    Q_OBJECT

private slots:
    void metricTitleOfEachServiceKey_data();
    void metricTitleOfEachServiceKey();
    void metricTitleResolvesInTheSimplifiedChineseCatalogue();
    void formattedValue_data();
    void formattedValue();
};

// The expected title is the catalogue key, which is also the English text, so no language needs to
// be applied. The same metric name can be known in one service and unknown in another: "requests"
// becomes "Requests" for workers but stays "requests" for kv.
void UsageDisplayTest::metricTitleOfEachServiceKey_data() {
    QTest::addColumn<QString>("service");
    QTest::addColumn<QString>("metric");
    QTest::addColumn<QString>("title");
    const char* rows[][3] = {
        {"workers", "requests", "Requests"},
        {"workers", "cpuTime", "CPU time"},
        {"workers", "buildMinutes", "Build minutes"},
        {"workers", "observabilityEvents", "Observability events"},
        {"r2", "classA", "Class A operations"},
        {"r2", "classB", "Class B operations"},
        {"d1", "rowsRead", "Rows read"},
        {"d1", "rowsWritten", "Rows written"},
        {"kv", "reads", "Reads"},
        {"kv", "writes", "Writes"},
        {"kv", "deletes", "Deletes"},
        {"kv", "lists", "Lists"},
        {"durableObjects", "requests", "Requests"},
        {"durableObjects", "duration", "Duration"},
        {"durableObjects", "rowsRead", "Rows read"},
        {"durableObjects", "rowsWritten", "Rows written"},
        {"browserRun", "browserTime", "Browser time"},
        {"browserRun", "crawlJobs", "Crawl jobs"},
        {"stream", "minutesDelivered", "Minutes delivered"},
        // Storage is titled alike in every service.
        {"workers", "storage", "Storage"},
        {"r2", "storage", "Storage"},
        {"d1", "storage", "Storage"},
        {"kv", "storage", "Storage"},
        {"durableObjects", "storage", "Storage"},
        {"browserRun", "storage", "Storage"},
        {"stream", "storage", "Storage"},
        // Another service's key, a key in other case and an unknown key title
        // themselves.
        {"kv", "requests", "requests"},
        {"stream", "rowsRead", "rowsRead"},
        {"workers", "Requests", "Requests"},
        {"d1", "rowsread", "rowsread"},
        {"r2", "futureMetric", "futureMetric"},
    };
    for (const auto& row : rows) {
        // The row name joins service and metric, as in "d1.rowsRead", because the metric alone
        // appears under several services.
        QTest::addRow("%s.%s", row[0], row[1]) << row[0] << row[1] << QString::fromUtf8(row[2]);
    }
}

void UsageDisplayTest::metricTitleOfEachServiceKey() {
    QFETCH(QString, service);
    QFETCH(QString, metric);
    QFETCH(QString, title);
    // The service must be one that fromRawValue knows, since the result is dereferenced unchecked;
    // only the metric may be unknown.
    auto resource = metricTitle(metric.toStdString(), *UsageService::fromRawValue(service.toStdString()));
    QCOMPARE(QString::fromStdString(resource.key), title);
}

void UsageDisplayTest::metricTitleResolvesInTheSimplifiedChineseCatalogue() {
    // This changes the language for the whole process, not just for this function.
    applyLanguage(AppLanguage::simplifiedChinese, TOLVIK_LOCALE_DIR);
    // Every title of the table has its own translation.
    for (const char* key :
         {"Requests", "CPU time", "Build minutes", "Observability events", "Class A operations",
          "Class B operations", "Rows read", "Rows written", "Reads", "Writes", "Deletes", "Lists",
          "Duration", "Browser time", "Crawl jobs", "Minutes delivered", "Storage"}) {
        // The qualifier is needed because the class inherits QObject::tr, which would be found
        // first. A lookup without a translation returns the key, so a result equal to the key
        // means that the catalogue lacks it.
        QVERIFY2(tolvik::tr(key) != key, key);
    }
    // This runs both steps together: the key that metricTitle returns must be spelled exactly as
    // in the catalogue.
    QCOMPARE(QString::fromStdString(tolvik::tr(metricTitle("rowsRead", UsageService::d1).key.c_str())),
             QString::fromUtf8("读取行数"));
    // Going back to English checks that the Chinese catalogue no longer answers, and it leaves
    // later tests with English applied.
    applyLanguage(AppLanguage::english, TOLVIK_LOCALE_DIR);
    QCOMPARE(tolvik::tr(metricTitle("rowsRead", UsageService::d1).key.c_str()), std::string("Rows read"));
}

// Each unit has its own rounding rule, and many rows sit at the edge of one. A new unit or suffix
// needs rows on both sides of its boundary, in English and in Chinese, because Chinese groups by
// ten thousands: 61000 is "61K" but "6.1万".
void UsageDisplayTest::formattedValue_data() {
    QTest::addColumn<QString>("locale");
    QTest::addColumn<double>("value");
    QTest::addColumn<UsageUnit>("unit");
    QTest::addColumn<QString>("expected");
    struct Row {
        const char* name;
        const char* locale;
        // The struct turns the whole numbers of the table into double, the exact type that the
        // test column asks for.
        double value;
        UsageUnit unit;
        const char* expected;
    };
    // Rounding comes before the choice of suffix or unit. 999.4 counts become 1000 and read "1K";
    // 999999 has to round to three digits and reads "1M", not "1000K". Durations carry in the same
    // way: 7540000 ms is 2h 5m 40s and reads "2h 6m", while 7170000 ms is 1h 59m 30s, whose
    // minutes round to 60 and turn into "2h". A count of 0.2 rounds up to 1, since any use should
    // show, but 0.2 GB-s stays as it is.
    const Row rows[] = {
        // Counts round up, then compact with one to three significant digits.
        {"count 0 stays 0", "en_US", 0, UsageUnit::count, "0"},
        {"count 0.2 rounds up", "en_US", 0.2, UsageUnit::count, "1"},
        {"count 41 stays", "en_US", 41, UsageUnit::count, "41"},
        {"count 999.4 rounds up to a thousand", "en_US", 999.4, UsageUnit::count, "1K"},
        {"count 61,000", "en_US", 61000, UsageUnit::count, "61K"},
        {"count three significant digits", "en_US", 1234567, UsageUnit::count, "1.23M"},
        {"count trailing zero dropped", "en_US", 1200000, UsageUnit::count, "1.2M"},
        {"count rounding up crosses to the next suffix", "en_US", 999999, UsageUnit::count, "1M"},
        {"count billions", "en_US", 5.2e9, UsageUnit::count, "5.2B"},
        {"count German decimal comma", "de_DE", 1234567, UsageUnit::count, "1,23M"},
        {"count Chinese ten-thousands", "zh_CN", 61000, UsageUnit::count, "6.1万"},
        {"count Chinese millions", "zh_CN", 5200000, UsageUnit::count, "520万"},
        {"count Chinese hundred-millions", "zh_CN", 1.2e8, UsageUnit::count, "1.2亿"},
        {"count Chinese below ten thousand", "zh_CN", 820, UsageUnit::count, "820"},
        {"count Chinese rounding crosses to 亿", "zh_CN", 99999999, UsageUnit::count, "1亿"},
        // GB-seconds keep their fraction.
        {"GB-s 0.2 not rounded up", "en_US", 0.2, UsageUnit::gigabyteSeconds, "0.2 GB-s"},
        {"GB-s small value three digits", "en_US", 0.012345, UsageUnit::gigabyteSeconds, "0.0123 GB-s"},
        {"GB-s thousands", "en_US", 400000, UsageUnit::gigabyteSeconds, "400K GB-s"},
        {"GB-s Chinese", "zh_CN", 400000, UsageUnit::gigabyteSeconds, "40万 GB-s"},
        // Bytes in decimal units; zero spelled out.
        {"bytes zero spelled out", "en_US", 0, UsageUnit::bytes, "Zero KB"},
        {"bytes one", "en_US", 1, UsageUnit::bytes, "1 byte"},
        {"bytes below a kilobyte", "en_US", 999, UsageUnit::bytes, "999 bytes"},
        {"bytes kilobytes without fraction", "en_US", 1400, UsageUnit::bytes, "1 KB"},
        {"bytes decimal not binary", "en_US", 1000000, UsageUnit::bytes, "1 MB"},
        {"bytes megabytes one digit", "en_US", 1234567, UsageUnit::bytes, "1.2 MB"},
        {"bytes gigabytes two digits", "en_US", 1234567890, UsageUnit::bytes, "1.23 GB"},
        {"bytes rounding crosses to the next unit", "en_US", 999999, UsageUnit::bytes, "1 MB"},
        {"bytes terabytes", "en_US", 5e12, UsageUnit::bytes, "5 TB"},
        {"bytes Chinese zero", "zh_CN", 0, UsageUnit::bytes, "零 KB"},
        {"bytes Chinese bytes", "zh_CN", 500, UsageUnit::bytes, "500 字节"},
        {"bytes Chinese gigabytes", "zh_CN", 2.5e9, UsageUnit::bytes, "2.5 GB"},
        // Durations: at most two units, zero units left out, no fraction.
        {"ms zero", "en_US", 0, UsageUnit::milliseconds, "0s"},
        {"ms below a second", "en_US", 400, UsageUnit::milliseconds, "0s"},
        {"ms seconds only", "en_US", 42000, UsageUnit::milliseconds, "42s"},
        {"ms minutes and seconds", "en_US", 90000, UsageUnit::milliseconds, "1m 30s"},
        {"ms whole minutes leave out seconds", "en_US", 300000, UsageUnit::milliseconds, "5m"},
        {"ms hours and minutes", "en_US", 7500000, UsageUnit::milliseconds, "2h 5m"},
        {"ms seconds under hours round the minutes", "en_US", 7540000, UsageUnit::milliseconds, "2h 6m"},
        {"ms rounding carries into the hour", "en_US", 7170000, UsageUnit::milliseconds, "2h"},
        {"ms hours are not turned into days", "en_US", 90000000, UsageUnit::milliseconds, "25h"},
        {"ms Chinese", "zh_CN", 7500000, UsageUnit::milliseconds, "2小时5分钟"},
        {"ms Chinese seconds", "zh_CN", 42000, UsageUnit::milliseconds, "42秒"},
        // Minutes stay minutes.
        {"minutes grouped", "en_US", 3000, UsageUnit::minutes, "3,000 min"},
        {"minutes not turned into hours", "en_US", 125, UsageUnit::minutes, "125 min"},
        {"minutes without fraction", "en_US", 2.4, UsageUnit::minutes, "2 min"},
        {"minutes Chinese", "zh_CN", 3000, UsageUnit::minutes, "3,000分钟"},
    };
    for (const auto& row : rows) {
        // The expected text is decoded as UTF-8 explicitly because it can hold Chinese characters.
        // The unit goes in as its own type and must match the column.
        QTest::newRow(row.name) << row.locale << row.value << row.unit << QString::fromUtf8(row.expected);
    }
}

void UsageDisplayTest::formattedValue() {
    QFETCH(QString, locale);
    QFETCH(double, value);
    QFETCH(UsageUnit, unit);
    QFETCH(QString, expected);
    // The locale comes in as an argument and no language is applied here, so the Chinese rows must
    // get their words and separators from the argument alone.
    QCOMPARE(formattedUsageValue(value, unit, QLocale(locale)), expected);
}

TOLVIK_QTEST_MAIN(UsageDisplayTest)
#include "widget_usage_display_test.moc"
