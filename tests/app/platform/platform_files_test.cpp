// The adapters that keep files: the engine state in the user defaults, the
// widget data file and the shared language, the autostart entry and the
// one-time question, and the single-instance hand-off.

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLocalSocket>
#include <QScopeGuard>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <functional>
#include <memory>
#include <thread>

#include "Tolvik/Common/Preferences.h"
#include "Tolvik/Display/AppGroup.h"
#include "Tolvik/Display/WholeFile.h"
#include "Tolvik/Platform/AppGroupWidgetDataSink.h"
#include "Tolvik/Platform/LaunchAtLogin.h"
#include "Tolvik/Platform/SingleInstance.h"
#include "Tolvik/Platform/URLSchemeHandler.h"
#include "Tolvik/Platform/UserDefaultsStateStore.h"
#include "TolvikCore/Engine/PersistedState.h"
#include "TolvikCore/Support/Log.h"
#include "TolvikCore/Usage/WidgetData.h"
#include "qtsupport/QtTestMain.h"
#include "qtsupport/TinyFileSystem.h"

using namespace tolvik;
using tolvik::testing::TinyFileSystem;

namespace {

WidgetData widgetData(const std::string& accountName) {
    WidgetData data;
    data.account = WidgetData::Account{"a1", accountName, false, {}, Date(790'000'000)};
    data.monitoredAccountCount = 2;
    data.serviceOrder = UsageService::allCases();
    return data;
}

// What the widget program reads as the shared language.
std::optional<QString> sharedLanguage(const QTemporaryDir& home) {
    QSettings defaults(home.filePath("data/tolvik/SharedDefaults.ini"), QSettings::IniFormat);
    const QVariant value = defaults.value("language");
    if (!value.isValid()) return std::nullopt;
    return value.toString();
}

QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace

class PlatformFilesTest : public QObject {
    Q_OBJECT

    QTemporaryDir home;

    QString dataFile() const { return home.filePath("data/tolvik/WidgetData.json"); }

private slots:
    void initTestCase() {
        QVERIFY(home.isValid());
        qputenv("XDG_DATA_HOME", home.filePath("data").toUtf8());
        qputenv("XDG_CONFIG_HOME", home.filePath("config").toUtf8());
    }

    // ---- engine state -------------------------------------------------------------------

    void stateRoundTripsAndUnreadableBytesStayUntilTheNextSave() {
        Preferences preferences(home.filePath("state.ini"));
        UserDefaultsStateStore store(preferences, "engineState");
        QCOMPARE(store.load(), std::optional<PersistedState>());

        PersistedState state;
        state.mutedWorkers = {"a1/api"};
        state.mcpPort = 48000;
        store.save(state);
        QCOMPARE(store.load(), std::optional<PersistedState>(state));

        preferences.setValue("engineState", QByteArray("{not json"));
        QCOMPARE(store.load(), std::optional<PersistedState>());
        QCOMPARE(preferences.value("engineState").toByteArray(), QByteArray("{not json"));
        store.save(state);
        QCOMPARE(store.load(), std::optional<PersistedState>(state));
    }

    void aStateThatCannotBeEncodedKeepsTheStoredOne() {
        Preferences preferences(home.filePath("encode.ini"));
        UserDefaultsStateStore store(preferences, "engineState");
        PersistedState good;
        good.mutedAccounts = {"a1"};
        store.save(good);

        PersistedState bad = good;
        bad.mutedWorkers = {"a1/\xff\xfe"};  // not UTF-8: JSON cannot carry it
        ScopedLogCapture log;
        store.save(bad);
        QCOMPARE(store.load(), std::optional<PersistedState>(good));
        QVERIFY(log.contains("Couldn't encode the engine state"));
    }

    // ---- widget data and shared language ------------------------------------------------

    void widgetDataIsWrittenWholeAndRemovedWithoutData() {
        ScopedLogCapture log;
        writeWidgetData(std::nullopt);  // nothing there yet: quiet
        QVERIFY(!QFile::exists(dataFile()));

        writeWidgetData(widgetData("First"));
        writeWidgetData(widgetData("Second"));
        const auto stored = decodeValue<WidgetData>(parseJson(readFile(dataFile()).toStdString()));
        QCOMPARE(stored, widgetData("Second"));
        QCOMPARE(
            QFileInfo(home.filePath("data/tolvik")).permissions() & (QFile::ReadOther | QFile::ReadGroup),
            QFile::Permissions());

        writeWidgetData(std::nullopt);
        QVERIFY(!QFile::exists(dataFile()));
        QVERIFY(log.entries().empty());
    }

    void aReaderNeverSeesHalfAFile() {
        // Two documents of different sizes, written in turn while another
        // thread reads the file as fast as it can.
        const auto small = widgetData("S");
        const auto large = widgetData(std::string(200'000, 'L'));
        writeWidgetData(small);
        std::atomic<bool> done = false;
        std::atomic<int> reads = 0, broken = 0;
        std::thread reader([&] {
            while (!done) {
                const QByteArray bytes = readFile(dataFile());
                if (bytes.isEmpty()) continue;
                ++reads;
                try {
                    decodeValue<WidgetData>(parseJson(bytes.toStdString()));
                } catch (const std::exception&) {
                    ++broken;
                }
            }
        });
        for (int i = 0; i < 200; ++i) writeWidgetData(i % 2 ? small : large);
        done = true;
        reader.join();
        QVERIFY(reads > 0);
        QCOMPARE(broken.load(), 0);
    }

    // A full disk, one to three free pages, or a read-only one: every file
    // Tolvik writes holds its old content or the new one, whole, byte for
    // byte; nothing is left beside it; the failure is logged and told once;
    // and once the disk takes writes again the next write works.
    void everyFileIsWrittenWholeOrNotAtAll_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("freePages");  // -1: the disk is read-only
        for (const char* file : {"settings", "settings prepared on the same disk", "widget data",
                                 "widget reload request", "autostart entry", "shared language", "link entry"}) {
            for (int pages = 0; pages <= 3; ++pages)
                QTest::addRow("%s, %d free pages", file, pages) << QString::fromLatin1(file) << pages;
            QTest::addRow("%s, read-only", file) << QString::fromLatin1(file) << -1;
        }
    }
    void everyFileIsWrittenWholeOrNotAtAll() {
        QFETCH(QString, file);
        QFETCH(int, freePages);
        TinyFileSystem disk;
        if (!disk.isMounted()) QSKIP("mounting a small file system needs root");
        QMap<QByteArray, QByteArray> saved;
        const auto setEnvironment = [&](const QByteArray& name, const QString& value) {
            if (!saved.contains(name)) saved.insert(name, qgetenv(name));
            qputenv(name, value.toUtf8());
        };
        const auto restore = qScopeGuard([&] {
            for (auto entry = saved.begin(); entry != saved.end(); ++entry) {
                if (entry.value().isNull())
                    qunsetenv(entry.key());
                else
                    qputenv(entry.key(), entry.value());
            }
        });
        setEnvironment("XDG_DATA_HOME", disk.filePath("data"));
        setEnvironment("XDG_CONFIG_HOME", disk.filePath("config"));

        QString path;
        std::function<void(int)> write;
        std::string failureLog;
        std::unique_ptr<Preferences> preferences;
        std::unique_ptr<QSignalSpy> told;
        if (file.startsWith("settings")) {
            if (file.endsWith("same disk")) {
                // Where Qt's writer makes the text first, and where it says
                // it wrote all of it when the end never reached the disk.
                QVERIFY(QDir().mkpath(disk.filePath("tmp")));
                setEnvironment("TMPDIR", disk.filePath("tmp"));
            }
            path = disk.filePath("config/Tolvik/Tolvik.conf");
            preferences = std::make_unique<Preferences>(path);
            preferences->setValue("didAskLaunchAtLogin", true);
            preferences->setValue("popoverLastTab", "usage");
            write = [&preferences](int round) {
                preferences->setValue("engineState", QByteArray(10'000, char('a' + round)));
                preferences->sync();
            };
            failureLog = "Couldn't write the settings";
            told = std::make_unique<QSignalSpy>(preferences.get(), &Preferences::writeFailed);
        } else {
            told = std::make_unique<QSignalSpy>(&FileWriteFailures::instance(), &FileWriteFailures::failing);
        }
        if (file == "widget data") {
            path = disk.filePath("data/tolvik/WidgetData.json");
            write = [](int round) {
                writeWidgetData(widgetData("Account " + std::string(6'000, char('a' + round))));
            };
            failureLog = "Couldn't write the Widget's data";
        } else if (file == "widget reload request") {
            path = disk.filePath("data/tolvik/WidgetReload");
            write = [](int) {
                QTest::qSleep(2);  // a stamp of its own: one per millisecond
                requestWidgetReload();
            };
            failureLog = "Couldn't ask the widgets to reload";
        } else if (file == "autostart entry") {
            path = launchAtLoginEntryPath();
            write = [&path](int round) {
                if (round > 0) return setLaunchAtLogin(true);
                // What an older Tolvik elsewhere left.
                QDir().mkpath(QFileInfo(path).absolutePath());
                QFile old(path);
                QVERIFY(old.open(QIODevice::WriteOnly));
                old.write("[Desktop Entry]\nType=Application\nName=Tolvik\nExec=/opt/old/tolvik\n");
            };
            failureLog = "couldn't change launch at login";
        } else if (file == "shared language") {
            path = disk.filePath("data/tolvik/SharedDefaults.ini");
            write = [](int round) { writeSharedLanguage(round % 2 ? "zh-Hans" : "en"); };
            failureLog = "Couldn't share the language";
        } else if (file == "link entry") {
            // Registered only while the desktop knows no program for the links.
            const QString xdgMime = home.filePath("xdg-mime");
            QFile script(xdgMime);
            QVERIFY(script.open(QIODevice::WriteOnly));
            script.write("#!/bin/sh\nexit 0\n");
            script.close();
            script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
            setEnvironment("XDG_DATA_DIRS", home.filePath("no-system-data"));
            path = disk.filePath("data/applications/app.tolvik.Tolvik.desktop");
            write = [xdgMime](int round) {
                if (round == 0) return;  // nothing there before
                URLSchemeHandler handler({"tolvik", "app.tolvik.Tolvik.desktop", "/opt/tolvik/tolvik", xdgMime});
                QSignalSpy finished(&handler, &URLSchemeHandler::finished);
                handler.registerIfMissing();
                QVERIFY(finished.wait(10'000));
            };
            failureLog = "Couldn't write Tolvik's desktop entry";
        }
        QVERIFY(path.startsWith(disk.path()));

        // Everything on the disk but the file and the filler.
        const auto others = [&] {
            QStringList found;
            QDirIterator entries(disk.path(), QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                                 QDirIterator::Subdirectories);
            while (entries.hasNext()) {
                const QString entry = entries.next();
                if (entry != path && entry != disk.filePath(".filler")) found << entry;
            }
            found.sort();
            return found;
        };

        write(0);
        const QByteArray before = readFile(path);
        QDir().mkpath(QFileInfo(path).absolutePath());
        const QStringList othersBefore = others();

        if (freePages < 0) {
            QVERIFY(disk.setReadOnly(true));
        } else {
            disk.fill(freePages);
            QCOMPARE(disk.freePages(), qint64(freePages));
        }
        QByteArray during;
        {
            ScopedLogCapture log;
            write(1);
            write(1);  // the same again: a second failure says nothing new
            during = readFile(path);
            int failures = 0;
            for (const auto& entry : log.entries())
                if (entry.message.find(failureLog) != std::string::npos) ++failures;
            const bool kept = during == before;
            QCOMPARE(failures, kept ? 1 : 0);
            QCOMPARE(told->count(), kept ? 1 : 0);
            // (Where the settings say readOnly, other files say their path first.)
            if (kept) QCOMPARE(told->first().last().toBool(), freePages < 0);
        }
        QCOMPARE(others(), othersBefore);

        if (freePages < 0)
            QVERIFY(disk.setReadOnly(false));
        else
            disk.makeRoom();
        ScopedLogCapture log;
        write(1);
        const QByteArray after = readFile(path);
        for (const auto& entry : log.entries()) QVERIFY2(entry.level != LogLevel::error, entry.message.c_str());
        QVERIFY(!after.isEmpty());
        QVERIFY(after != before);
        if (file == "widget reload request") {
            // A new stamp at every request: whole is all of its digits.
            bool number = false;
            during.toLongLong(&number);
            QVERIFY2(during == before || (number && during.size() == after.size()), during.constData());
        } else {
            QVERIFY2(during == before || during == after, during.constData());
        }
        // No room for a new copy beside the old one: the old one stays.
        if (qint64(freePages) * TinyFileSystem::pageSize < after.size()) QCOMPARE(during, before);
    }

    void theSinkAsksForAReloadOnlyWhenTold() {
        const QString reloadFile = home.filePath("data/tolvik/WidgetReload");
        QFile::remove(reloadFile);
        AppGroupWidgetDataSink sink;
        sink.write(widgetData("A"), false);
        QVERIFY(!QFile::exists(reloadFile));
        sink.write(widgetData("B"), true);
        QVERIFY(QFile::exists(reloadFile));
        QCOMPARE(decodeValue<WidgetData>(parseJson(readFile(dataFile()).toStdString())), widgetData("B"));
    }

    void withoutAContainerNothingIsWrittenAndTheWriteIsLogged() {
        QFile blocker(home.filePath("plainfile"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        qputenv("XDG_DATA_HOME", home.filePath("plainfile/data").toUtf8());
        ScopedLogCapture log;
        writeWidgetData(widgetData("A"));
        qputenv("XDG_DATA_HOME", home.filePath("data").toUtf8());
        QVERIFY(log.contains("No App Group container for tolvik"));
    }

    void theLanguageIsSharedOrRemoved() {
        writeSharedLanguage("zh-Hans");
        QCOMPARE(sharedLanguage(home), std::optional<QString>("zh-Hans"));
        writeSharedLanguage("en");
        QCOMPARE(sharedLanguage(home), std::optional<QString>("en"));
        writeSharedLanguage(std::nullopt);
        QCOMPARE(sharedLanguage(home), std::optional<QString>());
    }

    // ---- launch at login ---------------------------------------------------------------

    void execValuesQuoteEveryPath_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("exec");
        // Each of " ` $ \ gets a backslash inside the quotes, and every
        // backslash is then doubled by the string rules.
        QTest::newRow("plain") << "/usr/bin/tolvik"
                               << "\"/usr/bin/tolvik\"";
        QTest::newRow("space") << "/opt/My Apps/tolvik"
                               << "\"/opt/My Apps/tolvik\"";
        QTest::newRow("quote and dollar") << "/a\"b$c/tolvik"
                                          << "\"/a\\\\\"b\\\\$c/tolvik\"";
        QTest::newRow("backslash") << "/a\\b/tolvik"
                                   << "\"/a\\\\\\\\b/tolvik\"";
        QTest::newRow("backtick") << "/a`b/tolvik"
                                  << "\"/a\\\\`b/tolvik\"";
        QTest::newRow("percent") << "/50%/tolvik"
                                 << "\"/50%%/tolvik\"";
        QTest::newRow("newline") << "/a\nb/tolvik"
                                 << "";
    }
    void execValuesQuoteEveryPath() {
        QFETCH(QString, path);
        QFETCH(QString, exec);
        QCOMPARE(desktopEntryExecValue(path), exec);
    }

    void theAutostartEntryComesAndGoes() {
        QCOMPARE(launchAtLoginEntryPath(), home.filePath("config/autostart/app.tolvik.Tolvik.desktop"));
        setLaunchAtLogin(false);  // nothing to remove: quiet
        setLaunchAtLogin(true);
        QVERIFY(isLaunchAtLoginEnabled());
        QSettings entry(launchAtLoginEntryPath(), QSettings::IniFormat);
        const QString text = QString::fromUtf8(readFile(launchAtLoginEntryPath()));
        QVERIFY(text.startsWith("[Desktop Entry]\n"));
        QVERIFY(
            text.contains("\nExec=" + desktopEntryExecValue(QCoreApplication::applicationFilePath()) + "\n"));
        QVERIFY(text.contains("\nType=Application\n"));
        setLaunchAtLogin(false);
        QVERIFY(!isLaunchAtLoginEnabled());
    }

    // ---- single instance ---------------------------------------------------------------

    void aSecondInstanceHandsItsURLsToTheFirst() {
        QTemporaryDir runtime;
        SingleInstance first("tolvik-test", runtime.path());
        QCOMPARE(first.start({}), SingleInstance::Role::primary);
        QCOMPARE(QFileInfo(first.socketPath()).permissions() & (QFile::ReadOther | QFile::WriteOther),
                 QFile::Permissions());
        QSignalSpy received(&first, &SingleInstance::urlsReceived);

        const QList<QUrl> urls{QUrl("tolvik://usage?account=a1"),
                               QUrl("tolvik://oauth/callback?code=c&state=s")};
        SingleInstance second("tolvik-test", runtime.path());
        QCOMPARE(second.start(urls), SingleInstance::Role::handedOff);
        QTRY_COMPARE(received.count(), 1);
        QCOMPARE(received.at(0).at(0).value<QList<QUrl>>(), urls);

        // Started again without links: the first one hears of it all the same.
        SingleInstance third("tolvik-test", runtime.path());
        QCOMPARE(third.start({}), SingleInstance::Role::handedOff);
        QTRY_COMPARE(received.count(), 2);
        QVERIFY(received.at(1).at(0).value<QList<QUrl>>().isEmpty());
    }

    void anOversizedHandOffIsDropped() {
        QTemporaryDir runtime;
        SingleInstance first("tolvik-test", runtime.path());
        QCOMPARE(first.start({}), SingleInstance::Role::primary);
        QSignalSpy received(&first, &SingleInstance::urlsReceived);

        QLocalSocket socket;
        socket.connectToServer(first.socketPath());
        QVERIFY(socket.waitForConnected(2000));
        socket.write("tolvik://usage?account=a1\n");
        socket.write(QByteArray(SingleInstance::maxMessageBytes, 'x'));
        socket.waitForBytesWritten(2000);
        QTRY_VERIFY(socket.state() == QLocalSocket::UnconnectedState);
        QTest::qWait(100);
        QCOMPARE(received.count(), 0);
    }

    void aCrashedInstanceIsTakenOver() {
        QTemporaryDir runtime;
        // The socket file of an instance that died without cleaning up.
        QLocalServer stale;
        QVERIFY(stale.listen(runtime.filePath("tolvik-test.socket")));
        stale.close();
        QFile leftover(runtime.filePath("tolvik-test.socket"));
        QVERIFY(leftover.open(QIODevice::WriteOnly));
        leftover.close();

        SingleInstance instance("tolvik-test", runtime.path());
        QCOMPARE(instance.start({QUrl("tolvik://integrations")}), SingleInstance::Role::primary);
    }
};

TOLVIK_QTEST_MAIN(PlatformFilesTest)
#include "platform_files_test.moc"
