// The notices that tell of a state, against a notification server of our own
// on the private session bus (scripts/test-session.sh): each is shown while
// its state lasts, withdrawn when it ends, told again in a later spell, and
// gone from the desktop once Tolvik has quit, but for what says at quit that
// the latest changes are lost.

#include <sys/stat.h>
#include <unistd.h>

#include <QDBusConnection>
#include <QMessageBox>
#include <QMutex>
#include <QMutexLocker>
#include <QTest>
#include <QThread>
#include <map>

#include "DelegateFixture.h"
#include "Tolvik/Display/WholeFile.h"
#include "Tolvik/Platform/UserNotificationSink.h"
#include "qtsupport/AsNobody.h"
#include "qtsupport/QtTestMain.h"

using namespace tolvik;
using namespace tolvik::testing;

namespace {

// What a desktop shows: every notification posted and not closed since, by
// the server's id. It runs on a thread of its own, so that it answers while
// the main thread waits for it (as Tolvik does when it quits).
class NotificationServer : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    struct Shown {
        QString summary;
        QString body;
    };

    NotificationServer() {
        moveToThread(&thread_);
        thread_.start();
        auto bus =
            QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("notices-server"));
        bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), this,
                           QDBusConnection::ExportAllSlots);
        registered_ = bus.registerService(QStringLiteral("org.freedesktop.Notifications"));
    }
    ~NotificationServer() override {
        auto bus = QDBusConnection(QStringLiteral("notices-server"));
        bus.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
        bus.unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
        QDBusConnection::disconnectFromBus(QStringLiteral("notices-server"));
        thread_.quit();
        thread_.wait();
    }

    bool registered() const { return registered_; }
    // The summaries shown now, with their bodies, in the order of their ids.
    std::map<uint, Shown> shown() const {
        QMutexLocker lock(&mutex_);
        return shown_;
    }
    QStringList summaries() const {
        QStringList result;
        for (const auto& [id, notice] : shown()) result << notice.summary;
        return result;
    }
    QString body(const QString& summary) const {
        for (const auto& [id, notice] : shown())
            if (notice.summary == summary) return notice.body;
        return {};
    }

public slots:
    QStringList GetCapabilities() { return {QStringLiteral("body")}; }
    uint Notify(const QString&, uint replacesID, const QString&, const QString& summary, const QString& body,
                const QStringList&, const QVariantMap&, int) {
        QMutexLocker lock(&mutex_);
        const uint id = replacesID != 0 ? replacesID : nextID_++;
        shown_[id] = Shown{summary, body};
        return id;
    }
    void CloseNotification(uint id) {
        QMutexLocker lock(&mutex_);
        shown_.erase(id);
    }

private:
    QThread thread_;
    mutable QMutex mutex_;
    std::map<uint, Shown> shown_;
    uint nextID_ = 1;
    bool registered_ = false;
};

void setMode(const QString& path, mode_t mode) {
    QVERIFY(::chmod(QFile::encodeName(path).constData(), mode) == 0);
}

}  // namespace

class ShellNoticesTest : public QObject {
    Q_OBJECT

    // The delegate's fixture with a sink on the session bus; the server's
    // answers reach the engine's executor as the loop runs.
    struct Fixture {
        DelegateFixture f;
        UserNotificationSink sink{f.core.executor};
        Fixture() { f.notifications = &sink; }
        // Runs the event loop and the engine's executor until `done`, and a
        // little longer: the server shows a notice before the sink has its
        // answer (the id it withdraws by at quit).
        bool settle(const std::function<bool()>& done) {
            const auto run = [&] {
                f.core.executor.runUntilIdle();
                return done();
            };
            if (!QTest::qWaitFor(run, 5'000)) return false;
            (void)QTest::qWaitFor([&] { return !run(); }, 200);
            return run();
        }
    };

private slots:
    // "Settings not saved": a read-only settings file refuses a change; the
    // user makes it writable and the next retry writes; later it is read-only
    // again, and Tolvik quits with the change unsaved.
    void theSettingsNoticeLastsAsLongAsWritingFails() {
        NotificationServer server;
        QVERIFY(server.registered());
        Fixture x;
        auto& app = x.f.delegate();
        const QString file = x.f.preferences.fileName();
        x.f.preferences.setValue("popoverLastTab", "usage");
        x.f.preferences.sync();
        setMode(file, 0444);
        x.f.preferences.setValue("popoverLastTab", "deployments");
        x.f.preferences.sync();
        QVERIFY(x.settle([&] { return server.summaries() == QStringList{"Settings not saved"}; }));
        QVERIFY(server.body("Settings not saved").startsWith("The settings file is read-only."));

        setMode(file, 0644);
        x.f.preferences.sync();  // what the retry timer does
        QVERIFY(x.settle([&] { return server.summaries().isEmpty(); }));

        setMode(file, 0444);
        x.f.preferences.setValue("popoverLastTab", "usage");
        x.f.preferences.sync();
        QVERIFY(x.settle([&] { return server.summaries() == QStringList{"Settings not saved"}; }));
        app.applicationWillTerminate();
        // Replaced by what is true once Tolvik is gone.
        QCOMPARE(server.summaries(), QStringList{"Settings not saved"});
        QVERIFY(server.body("Settings not saved").contains("the latest changes are lost"));
        setMode(file, 0644);
    }

    // "File not saved" stands for every other file while any of them fails,
    // naming one that does; it goes when the last of them is written, comes
    // back with the next failure, and goes when Tolvik quits. The keyring's
    // notices go at quit too.
    void theFileAndKeyringNoticesLastAsLongAsTheirStates() {
        NotificationServer server;
        Fixture x;
        auto& app = x.f.delegate();
        const QString first = x.f.folder.filePath("first.json");
        const QString second = x.f.folder.filePath("second.json");
        for (const QString& path : {first, second}) {
            QVERIFY(writeWholeFileLogged(path, "{}", "test", "Couldn't write"));
            setMode(path, 0444);
        }
        const auto write = [](const QString& path) {
            writeWholeFileLogged(path, "{\"a\":1}", "test", "Couldn't write");
        };
        write(first);
        write(second);
        QVERIFY(x.settle([&] { return server.summaries() == QStringList{"File not saved"}; }));
        QVERIFY(server.body("File not saved").contains("The file is read-only."));
        QVERIFY(server.body("File not saved").contains(first));

        setMode(first, 0644);
        write(first);
        QVERIFY(x.settle([&] { return server.body("File not saved").contains(second); }));
        QCOMPARE(server.shown().size(), std::size_t(1));
        setMode(second, 0644);
        write(second);
        QVERIFY(x.settle([&] { return server.summaries().isEmpty(); }));

        setMode(first, 0444);
        writeWholeFileLogged(first, "{\"b\":2}", "test", "Couldn't write");
        app.tellKeyringUnavailable(true);
        QVERIFY(x.settle([&] { return server.shown().size() == 2; }));
        // Posted the moment before Quit: the server has not answered yet.
        app.tellKeyringNotAnswering(true);
        x.f.core.executor.runUntilIdle();
        app.applicationWillTerminate();
        QTest::qWait(200);
        QCOMPARE(server.summaries(), QStringList());
        setMode(first, 0644);
        writeWholeFileLogged(first, "{}", "test", "Couldn't write");
    }

    // A settings file that cannot be read (root's, at mode 000): said at
    // launch, no first-launch question, and at quit the notice stays only
    // when changes of this run are lost.
    void anUnreadableSettingsFileIsToldAtLaunchAndNoQuestionIsAsked_data() {
        QTest::addColumn<bool>("changed");
        QTest::newRow("changes lost") << true;
        QTest::newRow("nothing changed") << false;
    }
    void anUnreadableSettingsFileIsToldAtLaunchAndNoQuestionIsAsked() {
        QFETCH(bool, changed);
        NotificationServer server;
        Fixture x;
        const QString file = x.f.folder.filePath("Tolvik.conf");
        QSettings(file, QSettings::IniFormat).setValue("popoverLastTab", "usage");
        if (::geteuid() != 0 || !AsNobody::handOver(x.f.folder.path()))
            QSKIP("reading as another user needs root, to become user nobody");
        QVERIFY(::chown(QFile::encodeName(file).constData(), 0, 0) == 0);
        setMode(file, 0);
        std::unique_ptr<Preferences> preferences;
        {
            AsNobody nobody;
            QVERIFY(nobody.isActive());
            preferences = std::make_unique<Preferences>(file);
        }
        QVERIFY(preferences->unreadable());
        x.f.preferencesInUse = preferences.get();
        auto& app = x.f.delegate();
        app.applicationDidFinishLaunching();
        QVERIFY(x.settle([&] { return server.summaries() == QStringList{"Settings can't be read"}; }));
        QCOMPARE(server.body("Settings can't be read"),
                 file + " can't be read: permission denied; changes will not be saved.");
        QTest::qWait(200);  // the question would be posted by now
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (auto* box = qobject_cast<QMessageBox*>(window))
                QVERIFY2(!box->isVisible(), qPrintable(box->text()));
        }
        QVERIFY(!preferences->value("didAskLaunchAtLogin").toBool());

        if (changed) preferences->setValue("popoverLastTab", "deployments");
        app.applicationWillTerminate();
        QCOMPARE(server.summaries(), changed ? QStringList{"Settings can't be read"} : QStringList());
        x.f.app.reset();
        setMode(file, 0644);
    }
};

TOLVIK_QTEST_MAIN(ShellNoticesTest)
#include "shell_notices_test.moc"
