// The Build Log windows: one per Build, placement, titles that follow the
// Build, and closing that ends the follower; and the way there through the
// application's router.

#include <QPointer>
#include <QScreen>
#include <QTest>

#include "BuildLogAppFixture.h"
#include "Tolvik/BuildLog/BuildLogTextView.h"
#include "Tolvik/BuildLog/BuildLogWindows.h"
#include "Tolvik/BuildLog/GutterTextView.h"
#include "TolvikCore/Support/Localization.h"
#include "qtsupport/QtTestMain.h"

using namespace tolvik;
using namespace tolvik::testing;

namespace {

// These tests open Build Log windows through the real window manager and check what can be seen
// from outside: which window a Build gets, where it stands, what its title says and what is left
// after closing. The fixture seeds one Worker with three Builds, and open() shows a Build, lets
// pending work settle and looks the window up again, so null means that nothing was opened. Later
// changes are fed in through the seeded Worker, the polled status or the log, then brought to the
// windows by advancing the fixture's time.
struct WindowsFixture : BuildLogAppFixture {
    BuildLogWindows windows{engine(), core.executor, *core.clock};

    WindowsFixture() {
        Build b2 = makeBuild("b2", Build::Status::succeeded);
        Build b3 = makeBuild("b3", Build::Status::failed);
        // No branch at all, unlike the empty one that titlesFollowTheBuild sets: the title drops
        // this part together with its separator.
        b3.branch.reset();
        worker = makeWorker(accountID, "api", {makeBuild("b1", Build::Status::building), b2, b3});
        seedWorkers(core, accountID, {worker});
        core.transport->setFallback(emptyLogPage());
    }
    QWidget* open(const std::string& buildID, const std::string& workerID = "a1/api") {
        windows.show(buildID, workerID);
        settle();
        return windows.window(buildID);
    }
    BuildLogView* viewOf(QWidget* window) { return window->findChild<BuildLogView*>(); }
};

// The expected top left corner of a centred window, to be compared with pos(). For a 760 by 520
// window it lies 380 left of and 260 above the centre of the available area.
QPoint centredOnScreen() {
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    return available.center() - QPoint(BuildLogWindows::windowWidth / 2, BuildLogWindows::windowHeight / 2);
}

}  // namespace

// Each test makes a fixture of its own, so no window, position or request count carries over to
// the next.
class BuildLogWindowsTest : public QObject {
    Q_OBJECT
private slots:
    // The titles are compared as English text, so the language is set once before the first test.
    void initTestCase() { applyLanguage(AppLanguage::english, TOLVIK_LOCALE_DIR); }

    void oneWindowPerBuild() {
        WindowsFixture f;
        QWidget* first = f.open("b1");
        QVERIFY(first);
        QVERIFY(first->isVisible());
        QCOMPARE(first->size(), QSize(760, 520));
        // Again, also under another Worker id: the same window.
        QCOMPARE(f.open("b1"), first);
        // No Worker "a1/other" is seeded, yet the window is found: for a Build already shown, the
        // Build's id alone decides.
        QCOMPARE(f.open("b1", "a1/other"), first);
        QCOMPARE(f.windows.count(), 1u);
    }

    void unknownBuildsOpenNothing() {
        WindowsFixture f;
        QVERIFY(!f.open("b9"));
        // The Build exists here, but under another account, and on the next line under another
        // Worker; with no window open yet, both must match.
        QVERIFY(!f.open("b1", "a2/api"));
        QVERIFY(!f.open("b1", "a1/web"));
        QCOMPARE(f.windows.count(), 0u);
        // No log request either, so no follower was started for the refused Builds.
        QCOMPARE(f.core.logRequestCount(), 0u);
    }

    void firstCentredThenCascaded() {
        WindowsFixture f;
        QWidget* first = f.open("b1");
        QCOMPARE(first->pos(), centredOnScreen());
        QWidget* second = f.open("b2");
        QCOMPARE(second->pos(), first->frameGeometry().topLeft() + QPoint(22, 22));

        // With the others miniaturized, a new window is centred again.
        first->showMinimized();
        second->showMinimized();
        // Handles the pending window events first, so that the third window is placed with both
        // others already minimized.
        QCoreApplication::processEvents();
        QWidget* third = f.open("b3");
        QCOMPARE(third->pos(), centredOnScreen());
    }

    void titlesFollowTheBuild() {
        WindowsFixture f;
        QCOMPARE(f.open("b1")->windowTitle(), QStringLiteral("api · main · Building"));
        QCOMPARE(f.open("b3")->windowTitle(), QStringLiteral("api · Build failed"));
        // An empty branch stays as an empty part.
        Build empty = makeBuild("b4", Build::Status::queued);
        // Set but empty, so both separators stay with nothing between them.
        empty.branch = "";
        f.worker.history.push_back(Activity(empty));
        seedWorkers(f.core, accountID, {f.worker});
        QCOMPARE(f.open("b4")->windowTitle(), QStringLiteral("api ·  · Queued"));

        pollReports(f.core, "b1", Build::Status::succeeded);
        f.advance(2);
        QCOMPARE(f.windows.window("b1")->windowTitle(), QStringLiteral("api · main · Build succeeded"));

        // Left out by the watch paths while it waited: named for what happened.
        f.worker.history.push_back(Activity(makeBuild("b5", Build::Status::queued)));
        seedWorkers(f.core, accountID, {f.worker});
        QCOMPARE(f.open("b5")->windowTitle(), QStringLiteral("api · main · Queued"));
        pollReports(f.core, "b5", Build::Status::skipped);
        f.advance(2);
        QCOMPARE(f.windows.window("b5")->windowTitle(), QStringLiteral("api · main · Skipped"));
    }

    // Closing ends the view, its follow task and the follower, even with a
    // page request in flight; showing the Build again starts afresh from the
    // engine's cache.
    void closingEndsTheFollowerAndReopeningStartsAfresh() {
        WindowsFixture f;
        GrowingLog log(f.core, "b1", 100);
        log.grow(3);
        // The log already has its three lines when the window opens, so the first fetch brings
        // them all.
        QWidget* window = f.open("b1");
        QPointer<BuildLogView> view = f.viewOf(window);
        QCOMPARE(view->follower().lines().size(), 3u);

        // Holds back the answer to the follower's next request, so that the window closes while
        // that request is still open.
        const auto held = f.core.transport->hold("GET", BuildLogFixture::logURL("b1"));
        f.advance(2);
        QVERIFY(held->isWaiting());
        QVERIFY(window->close());
        // The QPointer turns null when the view is destroyed. No events run in between, so the
        // view has to go within close() itself.
        QVERIFY(view.isNull());
        QCOMPARE(f.windows.count(), 0u);
        QVERIFY(!f.windows.window("b1"));
        // The log grows and the held answer arrives only after the view is gone, where a follower
        // still alive would go on asking.
        log.grow(2);
        held->release();
        f.advance(10);
        // Counted after a first stretch of time, so that the second stretch must add nothing.
        const std::size_t sent = f.core.logRequestCount();
        f.advance(10);
        QCOMPARE(f.core.logRequestCount(), sent);

        QWidget* again = f.open("b1");
        QVERIFY(again);
        BuildLogView* fresh = f.viewOf(again);
        QVERIFY(fresh != view.data());
        // At least the three lines seen before closing; the two added since may or may not have
        // been fetched yet.
        QVERIFY(fresh->follower().lines().size() >= 3u);
        // Centred and not cascaded, as the closed window no longer counts for placement.
        QCOMPARE(again->pos(), centredOnScreen());
    }
};

TOLVIK_QTEST_MAIN(BuildLogWindowsTest)
#include "buildlog_windows_test.moc"
