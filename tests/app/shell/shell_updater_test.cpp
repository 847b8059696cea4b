// The updater's states against a local update feed: which releases count,
// when checks start, and when the pending flag rises and falls.

#include <httplib.h>

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <thread>

#include "Tolvik/Common/Preferences.h"
#include "Tolvik/Common/Updater.h"
#include "qtsupport/QtTestMain.h"

using namespace tolvik;
using namespace std::chrono_literals;

namespace {

// Runs the updater against a small HTTP server on this machine, and tests the version order and
// the choice of a release directly on static functions. Fixture joins one server, one preferences
// file and the list of presented results, and its make() builds an updater at version 1.1.0 on
// them. The server answers on other threads and counts requests, while results reach the updater
// through the Qt event loop. Tests therefore wait with QTRY macros for what must happen, and for a
// fixed 100 ms for what must not.
class FeedServer {
public:
    // Returns only once the server runs, so a test can use url() at once and no early request is
    // lost.
    explicit FeedServer(std::string document) : document_(std::move(document)) {
        server_.Get("/feed.json", [this](const httplib::Request&, httplib::Response& response) {
            // Counted before the answer is sent, so a result that has arrived is already in the
            // count. A count that has risen does not yet mean that the updater has seen the
            // answer.
            ++requests;
            response.set_content(document_, "application/json");
        });
        // Binding here, before the thread starts, makes the port known by the time url() is
        // called. Any free port will do, so parallel runs do not collide.
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(5ms);
    }
    ~FeedServer() {
        // listen_after_bind() returns only after stop(), so joining first would hang. Leaving out
        // the join would end the program, since a running std::thread must not be destroyed.
        server_.stop();
        thread_.join();
    }
    QUrl url() const { return QUrl(QString("http://127.0.0.1:%1/feed.json").arg(port_)); }
    // Atomic because the server's threads write it while the test's thread reads it.
    std::atomic<int> requests = 0;

private:
    std::string document_;
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
};

// (No raw string: moc cannot read one that spans lines.)
const std::string feed =
    "{\"releases\": ["
    "{\"version\": \"0.9.0\"},"
    "{\"version\": \"1.2.0\", \"notes\": \"https://tolvik.app/releases/1.2.0\"},"
    "{\"version\": \"1.3.0-beta.1\", \"channel\": \"beta\", \"notes\": \"http://tolvik.app/insecure\"},"
    "{\"version\": \"nightly\", \"channel\": \"beta\"}"
    "]}";

// The folder is declared first because the preferences file lies in it. Updaters from make() use
// the preferences and this object, so they must be destroyed before the fixture; tests declare
// them after it.
struct Fixture {
    QTemporaryDir folder;
    Preferences preferences{folder.filePath("preferences.ini")};
    FeedServer server{feed};
    std::vector<Updater::CheckResult> presented;

    // An empty feedURL means the fixture's own server, so make() cannot build an updater without a
    // feed.
    std::unique_ptr<Updater> make(bool automatic, QUrl feedURL = {}) {
        // Written before the updater is constructed, since with automatic checks on it starts its
        // first check right away.
        preferences.setValue("automaticallyChecksForUpdates", automatic);
        auto updater = std::make_unique<Updater>(preferences, feedURL.isEmpty() ? server.url() : feedURL,
                                                 QStringLiteral("1.1.0"));
        // Records results instead of opening a window for them.
        updater->setPresenter([this](const Updater::CheckResult& result) { presented.push_back(result); });
        return updater;
    }
};

}  // namespace

class ShellUpdaterTest : public QObject {
    Q_OBJECT

private slots:
    void releasesCountByVersionAndChannel() {
        const QByteArray document = QByteArray::fromStdString(feed);
        // With no extra channel both beta entries drop out, and 0.9.0 is older than 1.1.0, which
        // leaves 1.2.0.
        auto newest = Updater::newestRelease(document, "1.1.0", {});
        QVERIFY(newest);
        QCOMPARE(newest->version, QStringLiteral("1.2.0"));
        QCOMPARE(newest->notes, QUrl("https://tolvik.app/releases/1.2.0"));
        // Now 1.3.0-beta.1 counts and beats 1.2.0. "nightly" is in the same channel but is no
        // version number, so it must not win.
        newest = Updater::newestRelease(document, "1.1.0", {"beta"});
        QCOMPARE(newest->version, QStringLiteral("1.3.0-beta.1"));
        // Release notes only over https.
        QVERIFY(newest->notes.isEmpty());
        // The running version itself is not an update.
        QCOMPARE(Updater::newestRelease(document, "1.2.0", {}), std::optional<Updater::Release>());
        // A document that cannot be parsed gives no release, like one with nothing newer.
        QCOMPARE(Updater::newestRelease("not json", "0.1", {}), std::optional<Updater::Release>());
    }

    // Each pair in both directions: the order must be antisymmetric too.
    void versionsOrderAsSemanticVersions_data() {
        QTest::addColumn<QString>("older");
        QTest::addColumn<QString>("newer");
        // Compared as text, "10" would come before "9"; as numbers 10 is greater.
        QTest::newRow("numbers by value") << "1.9.3"
                                          << "1.10.0";
        QTest::newRow("pre-release before its release") << "1.3.0-beta.1"
                                                        << "1.3.0";
        QTest::newRow("pre-release numbers by value") << "1.3.0-beta.9"
                                                      << "1.3.0-beta.10";
        QTest::newRow("numeric identifier before a word") << "1.3.0-1"
                                                          << "1.3.0-alpha";
        QTest::newRow("words by their characters") << "1.3.0-alpha.2"
                                                   << "1.3.0-beta.1";
        // When all shared identifiers are equal, the longer list is newer: "beta" comes before
        // "beta.1".
        QTest::newRow("shorter list first") << "1.3.0-beta"
                                            << "1.3.0-beta.1";
        QTest::newRow("release candidate after beta") << "1.3.0-beta.11"
                                                      << "1.3.0-rc.1";
        QTest::newRow("release candidates by number") << "2.0.0-rc.2"
                                                      << "2.0.0-rc.12";
    }
    void versionsOrderAsSemanticVersions() {
        QFETCH(QString, older);
        QFETCH(QString, newer);
        // The result is exactly -1, 0 or 1, not merely negative or positive.
        QCOMPARE(Updater::compareVersions(older, newer), -1);
        QCOMPARE(Updater::compareVersions(newer, older), 1);
        QCOMPARE(Updater::compareVersions(newer, newer), 0);
    }

    void equalVersions() {
        // A missing part counts as zero.
        QCOMPARE(Updater::compareVersions("1.2", "1.2.0"), 0);
        // Build metadata does not make a version newer.
        QCOMPARE(Updater::compareVersions("1.2.0+build.7", "1.2.0+build.8"), 0);
    }

    // A beta feed offering beta.9 and beta.10 announces beta.10.
    void theNewestBetaIsOfferedByNumber() {
        // The newer release is listed first and the running version is beta.9. Taking the last
        // entry, or comparing the numbers as text, would miss beta.10.
        const QByteArray document = R"({"releases":[
            {"version":"1.3.0-beta.10","channel":"beta"},
            {"version":"1.3.0-beta.9","channel":"beta"}]})";
        const auto newest = Updater::newestRelease(document, "1.3.0-beta.9", {"beta"});
        QVERIFY(newest);
        QCOMPARE(newest->version, QStringLiteral("1.3.0-beta.10"));
    }

    void withoutAFeedNothingCanBeChecked() {
        Fixture f;
        f.preferences.setValue("automaticallyChecksForUpdates", true);
        Updater updater(f.preferences, QUrl(), "1.1.0");
        QVERIFY(!updater.canCheckForUpdates());
        QVERIFY(!updater.unavailableReason().isEmpty());
        // Calling this without a feed is allowed and must do nothing, even though
        // canCheckForUpdates() is false.
        updater.checkForUpdates();
        // Plain http elsewhere than this machine is no feed either.
        Updater insecure(f.preferences, QUrl("http://updates.example.com/feed.json"), "1.1.0");
        QVERIFY(!insecure.isFeedConfigured());
        QTest::qWait(100);
        QCOMPARE(f.server.requests.load(), 0);
    }

    void aScheduledCheckThatFindsAnUpdateLeavesItPending() {
        Fixture f;
        auto updater = f.make(true);  // checks at once
        // Attached after the check has started, yet in time: the answer needs the event loop,
        // which first runs in the next line.
        QSignalSpy pending(updater.get(), &Updater::hasPendingUpdateChanged);
        QTRY_VERIFY(updater->hasPendingUpdate());
        QCOMPARE(pending.count(), 1);
        QCOMPARE(updater->pendingUpdate()->version, QStringLiteral("1.2.0"));
        // A scheduled find is only flagged, not presented.
        QVERIFY(f.presented.empty());

        // The user looks at it: the flag falls; the window closing keeps it down.
        updater->userAttended();
        QVERIFY(!updater->hasPendingUpdate());
        updater->sessionFinished();
        // One change for the rise and one for the fall; sessionFinished() added none.
        QCOMPARE(pending.count(), 2);
    }

    void aCheckTheUserStartsShowsItsResultAndNeverSetsTheFlag() {
        Fixture f;
        auto updater = f.make(false);
        // Gives an unwanted automatic check time to reach the server.
        QTest::qWait(100);
        QCOMPARE(f.server.requests.load(), 0);  // no automatic check
        updater->checkForUpdates();
        // False as soon as the check starts, before any event is processed.
        QVERIFY(!updater->canCheckForUpdates());  // one check at a time
        QTRY_COMPARE(f.presented.size(), std::size_t(1));
        QVERIFY(f.presented[0].userInitiated);
        QCOMPARE(f.presented[0].update->version, QStringLiteral("1.2.0"));
        // The user has already seen this result, so nothing is left pending.
        QVERIFY(!updater->hasPendingUpdate());
        QVERIFY(updater->canCheckForUpdates());
    }

    void betaUpdatesChecksAtOnceOnlyWithAutomaticChecks() {
        Fixture f;
        auto manual = f.make(false);
        QVERIFY(manual->allowedChannels().isEmpty());
        manual->setReceivesBetaUpdates(true);
        QCOMPARE(manual->allowedChannels(), QSet<QString>{"beta"});
        QVERIFY(f.preferences.value("receivesBetaUpdates").toBool());
        QTest::qWait(100);
        QCOMPARE(f.server.requests.load(), 0);
        // Both updaters share one preferences file. Turning beta off again lets the next one start
        // on the stable channel.
        manual->setReceivesBetaUpdates(false);

        auto automatic = f.make(true);
        QTRY_COMPARE(f.server.requests.load(), 1);
        // Only one check runs at a time, so the first must have finished before the switch below
        // can start the second.
        QTRY_VERIFY(automatic->canCheckForUpdates());
        automatic->setReceivesBetaUpdates(true);
        QTRY_COMPARE(f.server.requests.load(), 2);
        // The first check left 1.2.0 pending, so there is a value to read while this waits. The
        // request is counted before its answer is handled, hence the second wait.
        QTRY_COMPARE(automatic->pendingUpdate()->version, QStringLiteral("1.3.0-beta.1"));
        // Turning it off starts nothing.
        automatic->setReceivesBetaUpdates(false);
        QTest::qWait(100);
        QCOMPARE(f.server.requests.load(), 2);
    }
};

TOLVIK_QTEST_MAIN(ShellUpdaterTest)
#include "shell_updater_test.moc"
