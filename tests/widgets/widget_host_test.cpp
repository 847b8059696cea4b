// The widget program's own host: it shows the first timeline at once, plans the
// next one from the policy, and asks again only when the application signals a
// reload in the shared folder, also when that folder appears after the start.
#include <QDir>
#include <QSignalSpy>
#include <QTest>
#include <memory>

#include "TolvikWidgets/Views/WidgetHost.h"
#include "WidgetTestSupport.h"
#include "qtsupport/QtTestMain.h"
#include "qtsupport/Screenshots.h"

using namespace tolvik;
using namespace tolvik::testing;

namespace {

std::optional<std::int64_t> shownCount(const WidgetHost& host) {
    if (!host.entry().data) return std::nullopt;
    return host.entry().data->monitoredAccountCount;
}

}  // namespace

class WidgetHostTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { useTestFonts(); }
    void init() { folder_ = std::make_unique<SharedFolder>(); }
    void cleanup() { folder_.reset(); }

    void firstTimelineAndItsPlannedReload();
    void writesWithoutTheSignalChangeNothing();
    void folderThatAppearsLaterIsWatched();
    void previewShowsTheSampleAndWatchesNothing();
    void timerReloadsOnlyOnceTheClockHasReachedTheDate();

private:
    std::unique_ptr<SharedFolder> folder_;
};

void WidgetHostTest::firstTimelineAndItsPlannedReload() {
    folder_->writeData(everyServiceData(noon, noon - 180, false, 3));
    WidgetHost host([] { return noon; }, false);
    UsageWidgetWindow window(WidgetFamily::medium);
    host.addWindow(&window);
    host.start();
    QCOMPARE(shownCount(host), std::optional<std::int64_t>(3));
    QVERIFY(!host.entry().isPlaceholder);
    QCOMPARE(window.view().content().rings.size(), std::size_t(3));
    // Fetched three minutes ago: asked again when it turns stale.
    QCOMPARE(host.nextReload(), std::optional(noon - 180 + 1800));

    folder_->removeData();
    host.reload();
    QCOMPARE(host.entry().data, std::nullopt);
    QCOMPARE(host.nextReload(), std::nullopt);
    QVERIFY(window.view().content().rings.empty());
}

void WidgetHostTest::writesWithoutTheSignalChangeNothing() {
    folder_->writeData(everyServiceData(noon, noon - 180, false, 2));
    folder_->signalReload();
    WidgetHost host([] { return noon; }, false);
    QSignalSpy reloads(&host, &WidgetHost::reloaded);
    host.start();
    QCOMPARE(reloads.size(), 1);

    // A rewrite alone (a new fetch time, nothing visible) is no reason to redraw.
    folder_->writeData(everyServiceData(noon, noon - 60, false, 5));
    QVERIFY(!reloads.wait(500));
    QCOMPARE(shownCount(host), std::optional<std::int64_t>(2));

    // The application's signal brings the new timeline.
    folder_->signalReload();
    QVERIFY(reloads.wait(5000));
    QCOMPARE(shownCount(host), std::optional<std::int64_t>(5));
}

void WidgetHostTest::folderThatAppearsLaterIsWatched() {
    // The widget starts before the application ever ran: no shared folder yet.
    QVERIFY(!QDir(folder_->container()).exists());
    WidgetHost host([] { return noon; }, false);
    QSignalSpy reloads(&host, &WidgetHost::reloaded);
    host.start();
    QCOMPARE(host.entry().data, std::nullopt);

    folder_->writeData(everyServiceData(noon, noon - 10, false, 4));
    folder_->signalReload();
    QTRY_COMPARE_WITH_TIMEOUT(shownCount(host), std::optional<std::int64_t>(4), 5000);

    // The new folder itself is watched from then on.
    const auto seen = reloads.size();
    folder_->writeData(everyServiceData(noon, noon - 10, false, 6));
    folder_->signalReload();
    QTRY_COMPARE_WITH_TIMEOUT(shownCount(host), std::optional<std::int64_t>(6), 5000);
    QVERIFY(reloads.size() > seen);
}

void WidgetHostTest::previewShowsTheSampleAndWatchesNothing() {
    folder_->writeData(everyServiceData(noon, noon - 180, false, 3));
    WidgetHost host([] { return noon; }, true);
    host.start();
    QCOMPARE(host.entry().data, std::optional(sampleWidgetData(noon)));
    QVERIFY(!host.entry().isPlaceholder);
    QSignalSpy reloads(&host, &WidgetHost::reloaded);
    folder_->signalReload();
    QVERIFY(!reloads.wait(500));
}

void WidgetHostTest::timerReloadsOnlyOnceTheClockHasReachedTheDate() {
    auto now = std::make_shared<Date>(noon);
    folder_->writeData(everyServiceData(noon, noon - 180, false, 2));
    WidgetHost host([now] { return *now; }, false);
    QSignalSpy reloads(&host, &WidgetHost::reloaded);
    host.start();
    QCOMPARE(host.nextReload(), std::optional(noon + 1620));

    // A wake-up before the date (the timer waits at most 15 minutes at a time)
    // plans the rest and reads nothing.
    *now = noon + 900;
    host.timerFired();
    QCOMPARE(reloads.size(), 1);
    QCOMPARE(host.nextReload(), std::optional(noon + 1620));

    // At the date, after a suspend or not, the new timeline judges the same
    // data by the new moment: stale now.
    *now = noon + 1621;
    host.timerFired();
    QCOMPARE(reloads.size(), 2);
    QCOMPARE(host.entry().date, noon + 1621);
    QCOMPARE(host.nextReload(), std::optional(noon + 1621 + 900));
}

TOLVIK_QTEST_MAIN(WidgetHostTest)
#include "widget_host_test.moc"
