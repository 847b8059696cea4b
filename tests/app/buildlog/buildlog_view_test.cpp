// The Build Log view over a real follower and engine on fakes, in virtual time:
// what it shows for each state of the reading, Copy All, Try Again, Jump to
// Latest and the ticking facts line.

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>

#include "BuildLogAppFixture.h"
#include "Tolvik/BuildLog/BuildLogPresentation.h"
#include "Tolvik/BuildLog/BuildLogTextView.h"
#include "Tolvik/BuildLog/GutterTextView.h"
#include "Tolvik/Display/QtText.h"
#include "qtsupport/QtTestMain.h"
#include "support/EngineSeeds.h"

using namespace tolvik;
using namespace tolvik::testing;
using Area = BuildLogPresentation::Area;
using Part = BuildLogPresentation::StatusPart;
using State = BuildLogFollower::State;

// Lets a State travel in a QVariant, which the test's data column and QFETCH need. The macro has
// to stand outside any namespace and before the first use of the type as a column.
Q_DECLARE_METATYPE(tolvik::BuildLogFollower::State)

class BuildLogViewTest : public QObject {
    Q_OBJECT
private slots:
    // Runs once before the tests, which compare English texts word for word.
    void initTestCase() { applyLanguage(AppLanguage::english, TOLVIK_LOCALE_DIR); }

    // Each state appears with and without lines, because the line count decides as much as the
    // state does: with lines on hand the text stays up, and the state only changes the status
    // part.
    void presentationByState_data() {
        QTest::addColumn<State>("state");
        QTest::addColumn<int>("lines");
        // The area travels as an int, so that only State needs declaring as a metatype.
        QTest::addColumn<int>("area");
        QTest::addColumn<QString>("text");  // placeholder title, or status text
        QTest::addColumn<bool>("tryAgain");
        QTest::addColumn<bool>("link");
        // The message in this error is what the status shows when there are lines; without lines
        // the title is a fixed text.
        const State failed = State::failed(CloudflareError::api(500, {"Internal error"}));
        const QString limited = QStringLiteral("Cloudflare is limiting requests. Reading continues shortly.");
        // Without lines: a placeholder or the progress indicator.
        QTest::newRow("loading, empty")
            << State::loading() << 0 << int(Area::progress) << "" << false << false;
        QTest::newRow("following, empty")
            << State::following() << 0 << int(Area::progress) << "" << false << false;
        // Finished with no lines still gives the progress indicator, not a text area with a count
        // of zero.
        QTest::newRow("finished, empty")
            << State::finished() << 0 << int(Area::progress) << "" << false << false;
        QTest::newRow("waiting") << State::waitingToStart() << 0 << int(Area::placeholder)
                                 << "Waiting for the Build to Start" << false << false;
        QTest::newRow("paused, empty")
            << State::paused() << 0 << int(Area::placeholder) << "Paused" << false << false;
        // Nothing can be retried when there is no log, so only the dashboard link is offered; a
        // failed reading offers both.
        QTest::newRow("unavailable") << State::unavailable() << 0 << int(Area::placeholder) << "No Build Log"
                                     << false << true;
        QTest::newRow("failed, empty")
            << failed << 0 << int(Area::placeholder) << "Couldn't Load the Build Log" << true << true;
        // With lines: the text and a status part.
        QTest::newRow("loading") << State::loading() << 2 << int(Area::text) << "Following live" << false
                                 << false;
        // Lines already on screen outweigh the waiting state, so the view reads as live and not as
        // a placeholder.
        QTest::newRow("waiting, lines")
            << State::waitingToStart() << 2 << int(Area::text) << "Following live" << false << false;
        QTest::newRow("following") << State::following() << 2 << int(Area::text) << "Following live" << false
                                   << false;
        QTest::newRow("paused") << State::paused() << 2 << int(Area::text) << limited << false << false;
        // Once there are lines, a failure still offers Try Again but no longer the dashboard link.
        QTest::newRow("failed") << failed << 2 << int(Area::text) << "Internal error" << true << false;
        QTest::newRow("finished") << State::finished() << 2 << int(Area::text) << "2 lines" << false << false;
        // One line also checks the singular form of the count.
        QTest::newRow("unavailable, lines")
            << State::unavailable() << 1 << int(Area::text) << "1 line" << false << false;
    }
    void presentationByState() {
        QFETCH(State, state);
        QFETCH(int, lines);
        QFETCH(int, area);
        QFETCH(QString, text);
        QFETCH(bool, tryAgain);
        QFETCH(bool, link);
        // The presentation follows from the state and the line count alone, so no engine or view
        // is needed here.
        const auto p = BuildLogPresentation::of(state, static_cast<std::size_t>(lines));
        QCOMPARE(int(p.area), area);
        // Only the text area has a status text to compare. Other rows compare the title, which
        // must be empty for the progress indicator.
        QCOMPARE(p.area == Area::text ? p.statusText : p.title, text);
        QCOMPARE(p.offersTryAgain, tryAgain);
        QCOMPARE(p.offersDashboardLink, link);
    }

    void completeCachedLogShowsAtOnceWithoutReading() {
        BuildLogAppFixture f(Build::Status::succeeded);
        // The true marks the log as complete. That is what keeps the request count at zero, even
        // though a cursor is stored with the lines.
        f.engine().storeBuildLog("b1", numberedLines(3), "c1", true, 0);
        auto view = f.showView();
        QCOMPARE(view->presentation().area, Area::text);
        QCOMPARE(view->presentation().statusText, QStringLiteral("3 lines"));
        QCOMPARE(view->textView()->textView().renderedCount(), 3u);
        QCOMPARE(f.core.logRequestCount(), 0u);
    }

    // A queued Build: the placeholder waits for the first lines, the text
    // follows them live, and the count shows once the Build has ended.
    void queuedBuildWaitsFollowsAndFinishes() {
        BuildLogAppFixture f(Build::Status::queued);
        // Set up before the view is shown, since showing it sends the first read. The log has no
        // lines yet, and for a queued Build that means waiting.
        GrowingLog log(f.core, "b1", 100);
        auto view = f.showView();
        QCOMPARE(view->presentation().area, Area::placeholder);
        QCOMPARE(view->presentation().title, QStringLiteral("Waiting for the Build to Start"));
        QVERIFY(!view->isCopyAllEnabled());

        log.grow(5);
        f.advance(2);
        QCOMPARE(view->presentation().area, Area::text);
        QCOMPARE(view->presentation().statusPart, Part::followingLive);
        QCOMPARE(view->textView()->textView().renderedCount(), 5u);
        QVERIFY(view->isCopyAllEnabled());

        // New lines and the Build's end arrive within the same two seconds. The follower must read
        // the last three before it finishes, giving 5 + 3 = 8 lines.
        log.grow(3);
        pollReports(f.core, "b1", Build::Status::succeeded);
        f.advance(2);
        QCOMPARE(view->presentation().statusText, QStringLiteral("8 lines"));
        QCOMPARE(view->textView()->textView().renderedCount(), 8u);
        QCOMPARE(view->follower().state(), State::finished());
    }

    // A rate limit is no failure: the view says so and reading goes on once
    // the user's backoff has passed.
    void rateLimitPausesAndReadingContinues() {
        BuildLogAppFixture f(Build::Status::building);
        GrowingLog log(f.core, "b1", 100);
        // Answers one request only, the first read that showing the view sends; later reads get
        // the growing log again.
        f.core.transport->respondOnce("GET", BuildLogFixture::logURL("b1"), ScriptedTransport::text(429, ""));
        auto view = f.showView();
        QCOMPARE(view->presentation().area, Area::placeholder);
        QCOMPARE(view->presentation().title, QStringLiteral("Paused"));

        // The lines are there, but two seconds on the reading is still backing off and must not
        // have fetched them.
        log.grow(2);
        f.advance(2);
        QCOMPARE(view->presentation().title, QStringLiteral("Paused"));  // backing off, nothing sent
        // By now 2 + 30 = 32 virtual seconds have passed since the limit, and the backoff is over
        // without anyone pressing Try Again.
        f.advance(30);
        QCOMPARE(view->presentation().area, Area::text);
        QCOMPARE(view->presentation().statusPart, Part::followingLive);

        // Limited again with lines on screen: the status bar says so.
        f.core.transport->respondOnce("GET", BuildLogFixture::logURL("b1"), ScriptedTransport::text(429, ""));
        // Two seconds bring the next read, which meets the limit while two lines are showing.
        f.advance(2);
        QCOMPARE(view->presentation().area, Area::text);
        QCOMPARE(view->presentation().statusPart, Part::paused);
        QCOMPARE(view->presentation().statusText,
                 QStringLiteral("Cloudflare is limiting requests. Reading continues shortly."));
        QCOMPARE(view->textView()->textView().renderedCount(), 2u);
        log.grow(1);
        // A longer step than after the first limit. The line added during the pause then shows, 2
        // + 1 = 3, so the pause lost nothing.
        f.advance(62);
        QCOMPARE(view->presentation().statusPart, Part::followingLive);
        QCOMPARE(view->textView()->textView().renderedCount(), 3u);
    }

    void failureKeepsLinesAndTryAgainReadsOn() {
        BuildLogAppFixture f(Build::Status::building);
        GrowingLog log(f.core, "b1", 100);
        log.grow(4);
        auto view = f.showView();
        QCOMPARE(view->textView()->textView().renderedCount(), 4u);

        // The request fails without any answer, unlike the error replies in other tests, so the
        // status text is built around the exception's message.
        f.core.transport->failOnce("GET", BuildLogFixture::logURL("b1"),
                                   std::runtime_error("connection reset"));
        f.advance(2);
        QCOMPARE(view->presentation().statusPart, Part::failed);
        QCOMPARE(view->presentation().statusText,
                 QStringLiteral("Couldn't reach Cloudflare: connection reset"));
        QCOMPARE(view->textView()->textView().renderedCount(), 4u);
        QVERIFY(view->presentation().offersTryAgain);
        // Reading stopped: time passes without a request.
        const std::size_t sent = f.core.logRequestCount();
        // Ten seconds would hold several of the two-second reads seen while following. An
        // unchanged count shows that a failed reading does not retry by itself.
        f.advance(10);
        QCOMPARE(f.core.logRequestCount(), sent);

        // Held before tryAgain() so that the new attempt can be looked at midway; otherwise
        // settle() would run straight through the loading state.
        const auto held = f.core.transport->hold("GET", BuildLogFixture::logURL("b1"));
        view->tryAgain();
        f.settle();
        // Counts the retries, not the first reading, so one press gives 1.
        QCOMPARE(view->attempt(), 1);
        QCOMPARE(view->follower().state(), State::loading());
        // Loading with four lines on screen reads as live, and the old error text is gone.
        QCOMPARE(view->presentation().statusText, QStringLiteral("Following live"));
        QCOMPARE(view->textView()->textView().renderedCount(), 4u);
        // Added before the release, so that the answer can carry it and the count goes from 4 to
        // 5.
        log.grow(1);
        held->release();
        f.settle();
        QCOMPARE(view->textView()->textView().renderedCount(), 5u);
        QCOMPARE(view->follower().state(), State::following());
    }

    void failureBeforeAnyLineOffersTryAgainAndTheDashboard() {
        BuildLogAppFixture f(Build::Status::failed);
        f.core.transport->respondOnce("GET", BuildLogFixture::logURL("b1"),
                                      ScriptedTransport::errorEnvelope(500, {"Internal error"}));
        // Declared before the view, which keeps a callback that refers to it.
        std::vector<QUrl> opened;
        auto view = std::make_unique<BuildLogView>(f.follower(), f.core.executor, *f.core.clock);
        // Records the address in place of opening a browser.
        view->setOpenURL([&](const QUrl& url) { opened.push_back(url); });
        view->show();
        f.settle();
        QCOMPARE(view->presentation().title, QStringLiteral("Couldn't Load the Build Log"));
        QCOMPARE(view->presentation().description, QStringLiteral("Internal error"));
        view->openDashboard();
        QCOMPARE(opened.size(), 1u);
        // Checks the end of the address only, where the fixture's Worker "api" and Build "b1"
        // appear.
        QVERIFY2(opened[0].toString().endsWith("/workers/services/view/api/production/builds/b1"),
                 qPrintable(opened[0].toString()));

        // Two lines for the second attempt. The Build has already ended, so one read brings the
        // state to finished, which speaks of the reading and not of how the Build went.
        f.core.transport->respond("GET", BuildLogFixture::logURL("b1"), logPage(1, 2));
        view->tryAgain();
        f.settle();
        QCOMPARE(view->follower().state(), State::finished());
        QCOMPARE(view->presentation().statusText, QStringLiteral("2 lines"));
    }

    // Cloudflare's message is shown as the text it is: no markup, no controls.
    void cloudflaresMessageIsPlainText() {
        BuildLogAppFixture f(Build::Status::failed);
        // Two messages, to see them joined by a line break. The bell character must vanish,
        // leaving "bell & ". In the literal a space ends the hex escape; a hex digit there would
        // become part of it.
        f.core.transport->respondOnce("GET", BuildLogFixture::logURL("b1"),
                                      ScriptedTransport::errorEnvelope(
                                          500, {"<img src=x><h1>Down</h1>", "bell\x07 & <a href=x>x</a>"}));
        auto view = std::make_unique<BuildLogView>(f.follower(), f.core.executor, *f.core.clock);
        view->show();
        f.settle();
        QLabel* description = nullptr;
        // The label is looked up by a word of the message, since the view gives no direct access
        // to it.
        for (auto* label : view->findChildren<QLabel*>())
            if (label->text().contains("Down")) description = label;
        // Leaves the test here when no label matched, before the pointer is used.
        QVERIFY(description);
        // A QLabel left at its default format guesses from the text and would render these tags as
        // rich text.
        QCOMPARE(description->textFormat(), Qt::PlainText);
        QCOMPARE(description->text(), QStringLiteral("<img src=x><h1>Down</h1>\nbell & <a href=x>x</a>"));
    }

    void buildThatEndsWithoutLogHasNone() {
        BuildLogAppFixture f(Build::Status::cancelled);
        // The page is as empty as a queued Build's would be, but a cancelled Build has no lines to
        // come, so the view stops waiting and says so.
        f.core.transport->respond("GET", BuildLogFixture::logURL("b1"), emptyLogPage());
        auto view = f.showView();
        QCOMPARE(view->presentation().title, QStringLiteral("No Build Log"));
        QVERIFY(view->presentation().offersDashboardLink);
        QVERIFY(!view->presentation().offersTryAgain);
    }

    void copyAllCopiesTheTextsOnly() {
        BuildLogAppFixture f(Build::Status::succeeded);
        // The last line is empty on purpose. Joining the three texts with line breaks gives
        // "first", the indented line and a break with nothing after it, so the final break in the
        // expected text comes from the empty line. Leading spaces and the tab must survive.
        f.engine().storeBuildLog("b1",
                                 {textLine(0, "first"), textLine(65, "  indented\tline"), textLine(4000, "")},
                                 std::nullopt, true, 0);
        auto view = f.showView();
        QVERIFY(view->isCopyAllEnabled());
        // Shows that copyAll() really wrote the clipboard, whatever an earlier test left there.
        markClipboard();
        view->copyAll();
        QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("first\n  indented\tline\n"));
    }

    void jumpToLatestShowsOnlyAwayFromTheEnd() {
        BuildLogAppFixture f(Build::Status::succeeded);
        // Enough lines to overflow the view; without a scroll range there would be no way to leave
        // the end.
        f.engine().storeBuildLog("b1", numberedLines(500), std::nullopt, true, 0);
        auto view = f.showView();
        GutterTextView& text = view->textView()->textView();
        QVERIFY(text.isAtEnd());
        QVERIFY(view->isAtBottom());
        QVERIFY(!view->isJumpButtonVisible());

        text.verticalScrollBar()->setValue(0);
        QVERIFY(!view->isAtBottom());
        QVERIFY(view->isJumpButtonVisible());

        // Takes the last push button among the view's children, which depends on the order they
        // are created in. The text check that follows fails if another button takes that place.
        auto* jump = view->findChildren<QPushButton*>().back();
        QCOMPARE(jump->text(), QStringLiteral("Jump to Latest"));
        jump->click();
        // The click raises a request number instead of scrolling directly. The text view scrolls
        // once for each new number, so the reader can scroll away again afterwards.
        QCOMPARE(view->scrollToBottomRequest(), 1);
        QVERIFY(text.isAtEnd());
        QVERIFY(view->isAtBottom());
        QVERIFY(!view->isJumpButtonVisible());
    }

    void factsLineTicksWhileTheTitleStays() {
        BuildLogAppFixture f(Build::Status::building);
        Build build = makeBuild("b1", Build::Status::building);
        // 75 seconds before the virtual now, which the facts line must write as 1m 15s.
        build.createdOn = f.core.clock->now() - 75;
        build.startedOn = f.core.clock->now() - 75;
        // The title is the first line with its outer spaces removed; the rest of the message must
        // not show.
        build.commitMessage = "  Fix the cache  \nDetails follow";
        build.author = "dana";
        f.seedBuild(build);
        f.core.transport->respond("GET", BuildLogFixture::logURL("b1"), emptyLogPage());
        auto view = f.showView();
        QCOMPARE(view->titleText(), QStringLiteral("Fix the cache"));
        QCOMPARE(view->factsText(), QStringLiteral("Building · main · 1m 15s · dana"));
        // Moves virtual time alone, without the settling of the fixture's advance().
        // refreshFacts() then reads the clock again and gets 76 seconds, 1m 16s.
        f.core.executor.advance(1);
        view->refreshFacts();
        QCOMPARE(view->factsText(), QStringLiteral("Building · main · 1m 16s · dana"));
        QCOMPARE(view->titleText(), QStringLiteral("Fix the cache"));
    }

    // The follower reports a finished Build: the header's status follows.
    void headerFollowsTheBuild() {
        BuildLogAppFixture f(Build::Status::building);
        GrowingLog log(f.core, "b1", 100);
        log.grow(1);
        auto view = f.showView();
        QVERIFY(view->factsText().startsWith("Building"));
        // The status changes only in what the engine is told on its next poll, so the header can
        // learn of it only through the follower.
        pollReports(f.core, "b1", Build::Status::failed);
        // Long enough in virtual time for that poll, and settled afterwards so the header has been
        // updated.
        f.advance(2);
        QVERIFY2(view->factsText().startsWith("Build failed"), qPrintable(view->factsText()));
    }
};

// Supplies the program's main(). The moc file is included after it because the class with Q_OBJECT
// is defined in this source file and not in a header.
TOLVIK_QTEST_MAIN(BuildLogViewTest)
#include "buildlog_view_test.moc"
