// The updater's states against a local update feed: which releases count,
// when checks start, and when the pending flag rises and falls.

#include <httplib.h>

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <thread>

#include "Tolvik/Shell/Preferences.h"
#include "Tolvik/Shell/Updater.h"

using namespace tolvik;
using namespace std::chrono_literals;

namespace {

class FeedServer {
public:
    explicit FeedServer(std::string document) : document_(std::move(document)) {
        server_.Get("/feed.json", [this](const httplib::Request&, httplib::Response& response) {
            ++requests;
            response.set_content(document_, "application/json");
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(5ms);
    }
    ~FeedServer() {
        server_.stop();
        thread_.join();
    }
    QUrl url() const { return QUrl(QString("http://127.0.0.1:%1/feed.json").arg(port_)); }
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

struct Fixture {
    QTemporaryDir folder;
    Preferences preferences{folder.filePath("preferences.ini")};
    FeedServer server{feed};
    std::vector<Updater::CheckResult> presented;

    std::unique_ptr<Updater> make(bool automatic, QUrl feedURL = {}) {
        preferences.setValue("automaticallyChecksForUpdates", automatic);
        auto updater = std::make_unique<Updater>(preferences, feedURL.isEmpty() ? server.url() : feedURL,
                                                 QStringLiteral("1.1.0"));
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
        auto newest = Updater::newestRelease(document, "1.1.0", {});
        QVERIFY(newest);
        QCOMPARE(newest->version, QStringLiteral("1.2.0"));
        QCOMPARE(newest->notes, QUrl("https://tolvik.app/releases/1.2.0"));
        newest = Updater::newestRelease(document, "1.1.0", {"beta"});
        QCOMPARE(newest->version, QStringLiteral("1.3.0-beta.1"));
        // Release notes only over https.
        QVERIFY(newest->notes.isEmpty());
        QCOMPARE(Updater::newestRelease(document, "1.2.0", {}), std::optional<Updater::Release>());
        QCOMPARE(Updater::newestRelease("not json", "0.1", {}), std::optional<Updater::Release>());

        QCOMPARE(Updater::compareVersions("1.10.0", "1.9.3"), 1);
        QCOMPARE(Updater::compareVersions("1.2", "1.2.0"), 0);
        QCOMPARE(Updater::compareVersions("1.3.0-beta.1", "1.3.0"), -1);
        QCOMPARE(Updater::compareVersions("1.3.0-beta.2", "1.3.0-beta.1"), 1);
    }

    void withoutAFeedNothingCanBeChecked() {
        Fixture f;
        f.preferences.setValue("automaticallyChecksForUpdates", true);
        Updater updater(f.preferences, QUrl(), "1.1.0");
        QVERIFY(!updater.canCheckForUpdates());
        QVERIFY(!updater.unavailableReason().isEmpty());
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
        QSignalSpy pending(updater.get(), &Updater::hasPendingUpdateChanged);
        QTRY_VERIFY(updater->hasPendingUpdate());
        QCOMPARE(pending.count(), 1);
        QCOMPARE(updater->pendingUpdate()->version, QStringLiteral("1.2.0"));
        QVERIFY(f.presented.empty());

        // The user looks at it: the flag falls; the window closing keeps it down.
        updater->userAttended();
        QVERIFY(!updater->hasPendingUpdate());
        updater->sessionFinished();
        QCOMPARE(pending.count(), 2);
    }

    void aCheckTheUserStartsShowsItsResultAndNeverSetsTheFlag() {
        Fixture f;
        auto updater = f.make(false);
        QTest::qWait(100);
        QCOMPARE(f.server.requests.load(), 0);  // no automatic check
        updater->checkForUpdates();
        QVERIFY(!updater->canCheckForUpdates());  // one check at a time
        QTRY_COMPARE(f.presented.size(), std::size_t(1));
        QVERIFY(f.presented[0].userInitiated);
        QCOMPARE(f.presented[0].update->version, QStringLiteral("1.2.0"));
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
        manual->setReceivesBetaUpdates(false);

        auto automatic = f.make(true);
        QTRY_COMPARE(f.server.requests.load(), 1);
        QTRY_VERIFY(automatic->canCheckForUpdates());
        automatic->setReceivesBetaUpdates(true);
        QTRY_COMPARE(f.server.requests.load(), 2);
        QTRY_COMPARE(automatic->pendingUpdate()->version, QStringLiteral("1.3.0-beta.1"));
        // Turning it off starts nothing.
        automatic->setReceivesBetaUpdates(false);
        QTest::qWait(100);
        QCOMPARE(f.server.requests.load(), 2);
    }
};

QTEST_MAIN(ShellUpdaterTest)
#include "shell_updater_test.moc"
