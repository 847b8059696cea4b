/*
 * Checks how usage is worded, coloured and laid out, from the text and colour functions through
 * single rows and rings to the whole usage tab. The tab tests seed an engine with one user, one
 * account and a set of usage items, build the tab over it, then change the engine or the
 * preferences and look at what the tab shows. The interface language is shared by the whole
 * process and outlasts a test, so the tests that switch to Chinese go back to English when they
 * end; the checks on English wording rely on that.
 */
#include <QLabel>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <functional>

#include "Tolvik/Common/PanelStyle.h"
#include "Tolvik/Common/PopoverRouter.h"
#include "Tolvik/Common/ServiceLabel.h"
#include "Tolvik/Display/QtText.h"
#include "Tolvik/Display/UsageDisplay.h"
#include "Tolvik/Display/UsageTexts.h"
#include "Tolvik/Panel/UsageReasonButton.h"
#include "Tolvik/Panel/UsageRow.h"
#include "Tolvik/Panel/UsageView.h"
#include "TolvikCore/Engine/MonitorEngine.h"
#include "qtsupport/AppFixture.h"
#include "qtsupport/QtTestMain.h"
#include "qtsupport/Screenshots.h"
#include "support/EngineSeed.h"
#include "support/EngineSeeds.h"
#include "support/UsageItemSeeds.h"

using namespace tolvik;
using namespace tolvik::testing;

namespace {

// Lists the labels first and then the buttons, in the order findChildren gives them and not by
// their place on screen, so callers should look for a text or count it and not rely on its index.
// Hidden widgets and empty labels are left out.
QStringList shownTexts(QWidget& view) {
    QStringList texts;
    for (auto* label : view.findChildren<QLabel*>())
        if (label->isVisibleTo(&view) && !label->text().isEmpty()) texts << label->text();
    for (auto* button : view.findChildren<QPushButton*>())
        if (button->isVisibleTo(&view)) texts << button->text();
    return texts;
}

// One user with one current account and no usage yet: a tab built straight from it is still
// waiting for its first figures. Tests seed usage themselves, before or after they build the view.
struct UsageFixture {
    AppFixture app;
    UsageFixture() {
        // Requests that nothing else answers fail with a 500, so a refresh can't replace the
        // seeded figures with others.
        app.core.transport->setFallback(ScriptedTransport::errorEnvelope(500, {"unavailable"}));
        seedUser(app.core, "u1");
        seedAccount(app.core, Account{"a1", "Acme", "u1", {}});
        seedCurrentAccount(app.core, "a1");
    }
    // Replaces the account's whole error map: a service missing from the argument loses the error
    // it had.
    void setErrors(std::map<UsageService, CloudflareError> errors) {
        seed(app.engine()).mutate<EngineProperty::usageErrorsByAccount>([&](auto& byAccount) {
            byAccount["a1"] = std::move(errors);
        });
    }
};

}  // namespace

class PanelUsageTest : public QObject {
    Q_OBJECT
private slots:
    // Runs once before the first test, so that every measurement and screenshot uses the same
    // fonts.
    void initTestCase() { useTestFonts(); }

    // A metric is one word wherever it shows: in the alerts' sentences (lower
    // case in English) and as the title of its row, ring and setting.
    void everyMetricIsOneWordInAlertsAndRows() {
        // English again afterwards, also when a check fails.
        const auto english = qScopeGuard([] { useLanguage(AppLanguage::english); });
        for (auto language : {AppLanguage::english, AppLanguage::simplifiedChinese}) {
            useLanguage(language);
            // Walks every metric of every service, so a newly added metric is covered without a
            // change here.
            for (const UsageService& service : UsageService::allCases())
                for (const UsageMetric& metric : service.usages()) {
                    // The two names come from separate places: the item's own metric name, and the
                    // translated title the rows use. The 1 and 2 are filler, since only the name
                    // is read.
                    const QString inAlerts =
                        QString::fromStdString(usageItem(service, metric.metric, 1, 2).metricName());
                    const QString inRows = qtr(metricTitle(metric.metric, service).key.c_str());
                    // Case is ignored because of the lower-case English alerts. The message names
                    // the service, the metric and both words, as one check serves the whole loop.
                    QVERIFY2(inAlerts.compare(inRows, Qt::CaseInsensitive) == 0,
                             qPrintable(QStringLiteral("%1 %2: %3 / %4")
                                            .arg(QString::fromUtf8(service.rawValue().data(),
                                                                   qsizetype(service.rawValue().size())),
                                                 QString::fromStdString(metric.metric), inAlerts, inRows)));
                }
        }
    }

    void texts() {
        // Half a cent would round to a misleading figure, so anything this small is given as a
        // bound. From one cent on the amount is an approximation with two decimals and thousands
        // separators.
        QCOMPARE(overageEstimateText(0.005), QString("< $0.01"));
        QCOMPARE(overageEstimateText(0.01), QString("≈ $0.01"));
        QCOMPARE(overageEstimateText(1234.5), QString("≈ $1,234.50"));
        // Several messages from the API go on lines of their own; without a message, the HTTP
        // status stands in for them.
        QCOMPARE(cloudflareErrorMessage(CloudflareError::api(403, {"first", "second"})),
                 QString("first\nsecond"));
        QCOMPARE(cloudflareErrorMessage(CloudflareError::api(403)), QString("Cloudflare returned HTTP 403."));
        // Both kinds of rate limit read the same, so the 30 passed to the second one doesn't
        // appear in the text.
        QCOMPARE(cloudflareErrorMessage(CloudflareError::analyticsRateLimited()),
                 cloudflareErrorMessage(CloudflareError::rateLimited(30)));
    }

    // The rows lie on both sides of the quota. Below it billing makes no difference: 85 % is
    // yellow either way. Above it a service without billing turns red, while a billed one turns
    // blue, because it goes on working at a charge.
    void colours_data() {
        QTest::addColumn<double>("used");
        QTest::addColumn<bool>("billed");
        QTest::addColumn<QColor>("color");
        QTest::newRow("61 %") << 61000.0 << false << QColor(52, 199, 89);
        QTest::newRow("85 % free") << 85000.0 << false << QColor(255, 204, 0);
        QTest::newRow("85 % billed") << 85000.0 << true << QColor(255, 204, 0);
        QTest::newRow("120 % free") << 120000.0 << false << QColor(255, 59, 48);
        QTest::newRow("150 % billed") << 150000.0 << true << QColor(0, 122, 255);
    }
    void colours() {
        QFETCH(double, used);
        QFETCH(bool, billed);
        QFETCH(QColor, color);
        // With a quota of 100,000 the percentage is used / 1000: 85,000 gives 85 %.
        QCOMPARE(usageColor(usageItem(UsageService::workers, "requests", used, 100000, billed)), color);
    }

    void rows() {
        useLanguage(AppLanguage::english);
        // A fixed instant, so that no row depends on the day the test runs.
        const Date now = Date::fromUnix(1'767'225'600);  // 2026-01-01
        UsageRow normal(usageItem(UsageService::workers, "requests", 61000, 100000), 1.0, nullptr, now);
        QCOMPARE(normal.figureText(), QString("61%"));
        QVERIFY(normal.bar());
        // Past the quota the percentage isn't capped: 120,000 of 100,000 reads 120 %. Without
        // billing this is a limit, not a charge.
        UsageRow limit(usageItem(UsageService::workers, "requests", 120000, 100000), 1.0, nullptr, now);
        QCOMPARE(limit.statusText(), QString("Limit reached"));
        QCOMPARE(limit.figureText(), QString("120%"));
        auto billed = usageItem(UsageService::workers, "requests", 150000, 100000, true);
        billed.overageUnitPrice = 0.0000001;  // 50,000 over: half a cent
        // A billed row over its quota shows the charge in place of the percentage: 50,000 ×
        // 0.0000001 = $0.005, which is under a cent and so becomes a bound.
        UsageRow overage(billed, 1.0, nullptr, now);
        QCOMPARE(overage.statusText(), QString("Over the free allowance, estimated charge"));
        QCOMPARE(overage.figureText(), QString("< $0.01"));
        QVERIFY(overage.figureToolTip().startsWith("+"));
        // No quota at all is a different case from a quota of zero. Storage without a quota says
        // that none was purchased, and has neither bar, status nor figure.
        UsageRow noStorage(usageItem(UsageService::stream, "storage", 0, std::nullopt), 1.0, nullptr, now);
        QCOMPARE(noStorage.valueText(), QString("No storage purchased"));
        QVERIFY(!noStorage.bar());
        QVERIFY(noStorage.statusText().isEmpty() && noStorage.figureText().isEmpty());
        // A quota of zero is still printed, but 5 / 0 gives no ratio, so there is no bar and no
        // percentage.
        UsageRow zeroQuota(usageItem(UsageService::kv, "writes", 5, 0), 1.0, nullptr, now);
        QVERIFY(zeroQuota.valueText().endsWith("/ 0"));
        QVERIFY(!zeroQuota.bar());
        QVERIFY(zeroQuota.figureText().isEmpty());
        // The arc has a floor: nothing used and no quota still gives 0.02, so the ring is never
        // empty.
        UsageRing ring(usageItem(UsageService::kv, "writes", 0, std::nullopt), 1.0);
        QCOMPARE(ring.arcFraction(), 0.02);
    }

    void waitsForTheFirstUsage() {
        UsageFixture f;
        UsageView view(f.app.context);
        // The account is current but has no usage, so there are no sections yet.
        QVERIFY(view.shownServices().empty());
        // The waiting tab keeps a height of at least 200, so that it doesn't shrink to nothing.
        // Either the view's own hint or its first child's minimum may supply it.
        QVERIFY(view.minimumSizeHint().height() >= 200 ||
                view.findChildren<QWidget*>().front()->minimumHeight() >= 200);
    }

    void sectionsFollowTheStoredOrderAndCollapse() {
        UsageFixture f;
        seedUsage(f.app.core, "a1",
                  usageOf({usageItem(UsageService::workers, "requests", 61000, 100000),
                           usageItem(UsageService::kv, "writes", 900, 1000)}));
        // Stored before the view is built. The list names one service only, and that one moves
        // ahead of Workers.
        f.app.preferences.setValue("usageServiceOrder", "kv");
        UsageView view(f.app.context);
        view.show();
        QCOMPARE(view.shownServices().front(), UsageService(UsageService::kv));
        QCOMPARE(view.findChildren<UsageRow*>().size(), qsizetype(2));
        // Section headers in the subheadline style, semibold.
        const QFont header = view.findChild<ServiceLabel*>()->nameFont();
        // Taken from the same style the panel uses, so the check holds at whatever point size the
        // style gives.
        const QFont subheadline = PanelStyle(f.app.context).font(TextStyle::subheadline, QFont::DemiBold);
        QCOMPARE(header.pointSizeF(), subheadline.pointSizeF());
        QCOMPARE(header.weight(), QFont::DemiBold);
        view.toggleCollapsed(UsageService::workers);
        // Lets the section settle into its collapsed form before the rings are counted.
        QApplication::processEvents();
        QCOMPARE(f.app.preferences.value("usageSectionCollapsed.workers").toBool(), true);
        // A collapsed section shows rings in place of its rows. Workers has one item and so one
        // ring; the section still open adds none. Rings that exist but are hidden don't count.
        int rings = 0;
        for (auto* ring : view.findChildren<UsageRing*>()) rings += ring->isVisibleTo(&view);
        QCOMPARE(rings, 1);
    }

    void failureLinesExplainWhyAndOfferARetry() {
        UsageFixture f;
        seedUsage(f.app.core, "a1", usageOf({usageItem(UsageService::workers, "requests", 10, 100)}));
        // Stream must be in the tab for its error line to show, so it is switched on explicitly.
        f.app.engine().setHidden(false, UsageService::stream);
        // Two errors that differ in one respect: Stream has no rows to fall back on, Workers still
        // has figures to show.
        f.setErrors({{UsageService::stream, CloudflareError::api(403)},
                     {UsageService::workers, CloudflareError::transport("offline")}});
        UsageView view(f.app.context);
        view.show();
        const QStringList texts = shownTexts(view);
        QVERIFY(texts.contains("Couldn't load"));  // Stream: no rows, an error
        QVERIFY(texts.contains("Retry"));
        QVERIFY(texts.contains("Unavailable"));  // R2, D1, KV: never read
        QVERIFY(texts.contains("Refresh"));
        // Workers has rows: its error shows nothing.
        QCOMPARE(texts.count("Couldn't load"), 1);
    }

    void everythingHiddenOffersDisplaySettings() {
        UsageFixture f;
        // Empty usage counts as read, so the tab is past waiting and what it shows comes from the
        // hidden services alone.
        seedUsage(f.app.core, "a1", usageOf({}));
        for (UsageService service : UsageService::allCases()) f.app.engine().setHidden(true, service);
        std::optional<SettingsTab> opened;
        PopoverRouter router;
        router.setPresentSettings([&](std::optional<SettingsTab> tab) { opened = tab; });
        // The view reaches the settings through the context's router, so this is set before it is
        // built. The router is declared before the view and outlives it.
        f.app.context.router = &router;
        UsageView view(f.app.context);
        view.show();
        QVERIFY(shownTexts(view).contains("Every usage is hidden."));
        for (auto* button : view.findChildren<QPushButton*>())
            if (button->text() == "Display Settings…") button->click();
        // Also fails when no button carried that text, since the tab asked for then stays empty.
        QCOMPARE(opened, std::optional<SettingsTab>(SettingsTab::display));
    }

    // A refresh, a spinner or a collapse elsewhere changes the sections and
    // rows in place: what the user scrolled to and an open explanation stay.
    void engineChangesUpdateTheTabInPlace() {
        UsageFixture f;
        // Only the Workers request figure varies between calls, so a second seeding changes one
        // row and leaves the others equal.
        const auto items = [](double requests) {
            return usageOf({usageItem(UsageService::workers, "requests", requests, 100000),
                            usageItem(UsageService::workers, "buildMinutes", 100, 3000),
                            usageItem(UsageService::workers, "cpuTime", 100, 3000),
                            usageItem(UsageService::d1, "rowsRead", 10, 5e6),
                            usageItem(UsageService::d1, "rowsWritten", 10, 5e6),
                            usageItem(UsageService::kv, "writes", 120, 1000)});
        };
        seedUsage(f.app.core, "a1", items(61000));
        UsageView view(f.app.context);
        // Shorter than the sections together, so that the tab has something to scroll.
        view.resize(360, 240);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        auto* scroll = view.findChild<QScrollArea*>();
        QVERIFY(scroll);
        QScrollBar* bar = scroll->verticalScrollBar();
        // Leaves room above the 30 set next. A position beyond the range would be clamped, and
        // nothing could then be said about it staying put.
        QVERIFY(bar->maximum() > 40);
        bar->setValue(30);
        const int scrolled = bar->value();
        QWidget* workers = view.section(UsageService::workers);
        // R2 has no usage here, so its section carries the button that explains why.
        QWidget* r2 = view.section(UsageService::r2);
        QVERIFY(workers && r2);
        // These pointers are the measure of staying in place: a tab that rebuilt its sections
        // would hold different widgets afterwards.
        const auto rows = workers->findChildren<UsageRow*>();
        auto* reason = r2->findChild<UsageReasonButton*>();
        QVERIFY(reason);
        reason->click();
        QVERIFY(reason->isShowing());

        // The text names the step in the failure message, as all steps share the same checks.
        struct Change {
            const char* what;
            std::function<void()> apply;
        };
        // Applied in this order on one view, and they add up: the service marked as being read is
        // still marked when the later steps run.
        const std::vector<Change> changes{
            {"new usage", [&] { seedUsage(f.app.core, "a1", items(70000)); }},
            {"a service being read",
             [&] {
                 // Replaces the set of services being read for this account with D1 alone.
                 seed(f.app.engine()).mutate<EngineProperty::usageLoadingByAccount>([](auto& byAccount) {
                     byAccount["a1"] = {UsageService::d1};
                 });
             }},
            {"another section collapsed", [&] { view.toggleCollapsed(UsageService::kv); }},
            {"an error on a section with rows",
             [&] {
                 // D1 has rows, so the error has no line to show, but the tab still has to handle
                 // the change without replacing anything.
                 f.setErrors({{UsageService::d1, CloudflareError::transport("offline")}});
             }},
        };
        for (const auto& change : changes) {
            change.apply();
            // Runs what the change queued, so that a late rebuild would be caught here and not
            // missed.
            QApplication::processEvents();
            QVERIFY2(view.section(UsageService::workers) == workers, change.what);
            QVERIFY2(view.section(UsageService::r2) == r2, change.what);
            // Compares the same row widgets in the same order, not just their number.
            QVERIFY2(workers->findChildren<UsageRow*>() == rows, change.what);
            QVERIFY2(r2->findChild<UsageReasonButton*>() == reason && reason->isShowing(), change.what);
            QVERIFY2(bar->value() == scrolled, change.what);
        }
        // The kept row shows the new figure.
        QCOMPARE(rows.front()->figureText(), QString("70%"));
        // Rows of a usage that went away go with it.
        seedUsage(f.app.core, "a1", usageOf({usageItem(UsageService::workers, "requests", 1, 100000)}));
        // A row dropped with deleteLater stays a child of its section until its deferred delete
        // runs, and processEvents doesn't run those. They are sent here so that the count below is
        // the final one.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCOMPARE(workers->findChildren<UsageRow*>().size(), qsizetype(1));
        // Of three rows one is left, and it is the widget that was there from the start.
        QCOMPARE(workers->findChildren<UsageRow*>().front(), rows.front());
    }

    // The first usage arrives while the tab is open: its sections appear.
    void theFirstUsageFillsAnOpenTab() {
        UsageFixture f;
        UsageView view(f.app.context);
        view.resize(360, 600);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        // Seeded after the view is on screen, so the sections must be added to a tab that was laid
        // out without them.
        seedUsage(f.app.core, "a1", usageOf({usageItem(UsageService::workers, "requests", 10, 100)}));
        QApplication::processEvents();
        QWidget* workers = view.section(UsageService::workers);
        QVERIFY(workers && workers->isVisible());
        // Its height settles over several layout passes, so it is compared with retries: the
        // smaller of the content's hint and 420 times the panel scale, rounded.
        auto* scroll = view.findChild<QScrollArea*>();
        QVERIFY(scroll->isVisible());
        // As tall as its content, up to its most.
        QTRY_COMPARE(scroll->height(), std::min(scroll->widget()->sizeHint().height(),
                                                int(std::lround(420 * f.app.context.panelScale))));
        QVERIFY(workers->height() > 0);
    }

    // The pause is the engine's: its end is reckoned on the engine's clock,
    // which in tests (and after a wake) is not the system's.
    void thePauseEndsByTheEnginesClock() {
        UsageFixture f;
        seedUsage(f.app.core, "a1", usageOf({usageItem(UsageService::workers, "requests", 10, 100)}));
        // Seeded before the view is built, so the timer must be started at construction.
        seed(f.app.engine()).analyticsBackoffUntil()["u1"] = f.app.core.clock->now() + 60;
        UsageView view(f.app.context);
        QVERIFY(view.pauseEndTimer()->isActive());
        // 60 s until the pause ends plus half a second of margin makes 60,500 ms. The 2 s of
        // tolerance cover the time the test itself takes.
        QVERIFY(std::abs(view.pauseEndTimer()->remainingTime() - 60500) < 2000);
    }

    void screenshots() {
        for (auto language : {AppLanguage::english, AppLanguage::simplifiedChinese}) {
            useLanguage(language);
            UsageFixture f;
            // Billed and at 150 %: 45 million of 30 million milliseconds.
            auto billed = usageItem(UsageService::workers, "cpuTime", 45e6, 30e6, true);
            billed.unit = UsageUnit::milliseconds;
            billed.overageUnitPrice = 0.00002;
            // Chosen to put several states into one picture: 61 %, 90 %, a billed overage and 120
            // % without billing.
            seedUsage(f.app.core, "a1",
                      usageOf({usageItem(UsageService::workers, "requests", 61000, 100000),
                               usageItem(UsageService::workers, "buildMinutes", 2700, 3000), billed,
                               usageItem(UsageService::d1, "rowsRead", 6e6, 5e6),
                               usageItem(UsageService::kv, "writes", 120, 1000)}));
            // R2 has no rows, so its error gets a line of its own.
            f.setErrors({{UsageService::r2, CloudflareError::analyticsRateLimited()}});
            // Must be stored before the view is built, so that the section starts out collapsed.
            f.app.preferences.setValue("usageSectionCollapsed.kv", true);
            UsageView view(f.app.context);
            view.resize(360, 600);
            view.show();
            saveScreenshot(view, "panel-usage-" + languageSuffix(language));
        }
        useLanguage(AppLanguage::english);
    }
};

TOLVIK_QTEST_MAIN(PanelUsageTest)
#include "panel_usage_test.moc"
