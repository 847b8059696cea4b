// The adapters that keep files: the engine state in the user defaults, the
// widget data file and the shared language, the autostart entry and the
// one-time question, and the single-instance hand-off.

#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLocalSocket>
#include <QRandomGenerator>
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
#include "Tolvik/Display/SettingsFile.h"
#include "Tolvik/Display/WholeFile.h"
#include "Tolvik/Platform/AppGroupWidgetDataSink.h"
#include "Tolvik/Platform/InterruptedSaves.h"
#include "Tolvik/Platform/LaunchAtLogin.h"
#include "Tolvik/Platform/SingleInstance.h"
#include "Tolvik/Platform/URLSchemeHandler.h"
#include "Tolvik/Platform/UserDefaultsStateStore.h"
#include "TolvikCore/Engine/PersistedState.h"
#include "TolvikCore/Support/Log.h"
#include "TolvikCore/Usage/WidgetData.h"
#include "qtsupport/AsNobody.h"
#include "qtsupport/KilledWriter.h"
#include "qtsupport/QtTestMain.h"
#include "qtsupport/TinyFileSystem.h"

using namespace tolvik;
using tolvik::testing::AsNobody;
using tolvik::testing::KillAt;
using tolvik::testing::killWriterAt;
using tolvik::testing::TinyFileSystem;

namespace {

// The account name is the one field that varies; the date and the counts are fixed. Two calls with
// one name therefore compare equal, and tests change the size of the encoded document through the
// length of the name alone.
WidgetData widgetData(const std::string& accountName) {
    WidgetData data;
    data.account = WidgetData::Account{"a1", accountName, false, {}, Date(790'000'000)};
    data.monitoredAccountCount = 2;
    data.serviceOrder = UsageService::allCases();
    return data;
}

// What the widget program reads as the shared language.
std::optional<QString> sharedLanguage(const QTemporaryDir& home) {
    // Opens the ini file with QSettings of its own instead of going through Tolvik's writer, so a
    // test sees what really reached the disk. A missing key gives nullopt, which keeps "no
    // language shared" apart from a stored empty string.
    QSettings defaults(home.filePath("data/tolvik/SharedDefaults.ini"), QSettings::IniFormat);
    const QVariant value = defaults.value("language");
    if (!value.isValid()) return std::nullopt;
    return value.toString();
}

// A file that can't be opened and an empty one both give an empty array. Tests that compare two
// reads therefore check somewhere that there was content, or rely on another check, such as the
// folder listing.
QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace

class PlatformFilesTest : public QObject {
    Q_OBJECT

    QTemporaryDir home;

    // Holds just while XDG_DATA_HOME points into home. Tests that move the data folder elsewhere
    // work out their own path.
    QString dataFile() const { return home.filePath("data/tolvik/WidgetData.json"); }

private slots:
    // Qt Test runs this once before the other slots. The two variables send what Tolvik writes to
    // the XDG folders into the temporary home, so a run doesn't touch the files of the user who
    // starts it. A test that changes them has to put them back, as the later slots share the
    // process.
    void initTestCase() {
        QVERIFY(home.isValid());
        qputenv("XDG_DATA_HOME", home.filePath("data").toUtf8());
        qputenv("XDG_CONFIG_HOME", home.filePath("config").toUtf8());
    }

    // ---- engine state -------------------------------------------------------------------

    void stateRoundTrips() {
        Preferences preferences(home.filePath("state.ini"));
        UserDefaultsStateStore store(preferences, "engineState");
        // The ini file has a name no other test uses, so nothing is stored under the key yet. That
        // must read as "no state", not as a state full of defaults, which is what lets the engine
        // tell a first start apart.
        QCOMPARE(store.load(), std::optional<PersistedState>());

        PersistedState state;
        state.mutedWorkers = {"a1/api"};
        state.mcpPort = 48000;
        store.save(state);
        QCOMPARE(store.load(), std::optional<PersistedState>(state));
    }

    // A state cut short on the disk (or one that a later Tolvik wrote): the
    // engine starts from the defaults, and the stored text survives their
    // save under a key of its own, said at warning level. Kept once: the
    // next unreadable text does not replace it.
    void anUnreadableStateIsKeptAsideOnceAndLogged() {
        const QString file = home.filePath("unreadable-state.ini");
        PersistedState state;
        state.mutedAccounts = {"a1"};
        state.mcpPort = 47999;
        // Holds the stored text without its last third, and later the value expected under the
        // side key. With 100 stored bytes, 100 / 3 = 33 are chopped and 67 remain, which no longer
        // close the JSON.
        QByteArray cut;
        {
            Preferences preferences(file);
            UserDefaultsStateStore(preferences, "engineState").save(state);
            preferences.sync();
            cut = preferences.value("engineState").toByteArray();
            cut.chop(cut.size() / 3);
            preferences.setValue("engineState", cut);
        }
        // One start of the engine on a file whose state can't be read: load gives nothing and
        // warns, then the first save must leave the old text under engineStateUnreadable. The
        // check reads through a separate QSettings, after the sync, to see the disk and not the
        // memory of the store. A failing QCOMPARE in here leaves the lambda, not the test, though
        // the test still counts as failed.
        const auto start = [&file](const PersistedState& saved, const QByteArray& expectedAside) {
            Preferences preferences(file);
            UserDefaultsStateStore store(preferences, "engineState");
            ScopedLogCapture log;
            QCOMPARE(store.load(), std::optional<PersistedState>());
            bool warned = false;
            for (const auto& entry : log.entries())
                warned |= entry.level == LogLevel::warning &&
                          entry.message.find("engine state can't be read") != std::string::npos;
            QVERIFY(warned);
            store.save(saved);  // the engine's first save after starting on the defaults
            preferences.sync();
            QCOMPARE(QSettings(file, QSettings::IniFormat).value("engineStateUnreadable").toByteArray(),
                     expectedAside);
        };
        // First unreadable text: the side key is still free, so the cut text lands there.
        start(PersistedState(), cut);
        {
            // The save inside start put a readable state back, so load now gives a real
            // PersistedState equal to the defaults, not nullopt. Then a second, different broken
            // text is planted: its array and object are left open.
            Preferences preferences(file);
            QCOMPARE(UserDefaultsStateStore(preferences, "engineState").load(),
                     std::optional<PersistedState>(PersistedState()));
            preferences.setValue("engineState", QByteArray("{\"mutedAccounts\":[\"a2\""));
        }
        // The broken text now begins with account a2, yet the expected side value is still the
        // first cut. This is the check that the side key is filled once and then left alone.
        start(PersistedState(), cut);
    }

    void aStateThatCannotBeEncodedKeepsTheStoredOne() {
        Preferences preferences(home.filePath("encode.ini"));
        UserDefaultsStateStore store(preferences, "engineState");
        PersistedState good;
        good.mutedAccounts = {"a1"};
        store.save(good);

        // Starts as a copy of the good state, so the muted account would survive even a partial
        // save. The load below must equal good as a whole, which shows that the failed save
        // changed nothing.
        PersistedState bad = good;
        // The bytes 0xFF and 0xFE occur nowhere in valid UTF-8, so the encoder has to give up on
        // the whole state.
        bad.mutedWorkers = {"a1/\xff\xfe"};  // not UTF-8: JSON cannot carry it
        ScopedLogCapture log;
        store.save(bad);
        QCOMPARE(store.load(), std::optional<PersistedState>(good));
        QVERIFY(log.contains("Couldn't encode the engine state"));
    }

    // ---- files that cannot be read or written --------------------------------------------

    // Tolvik.conf holding a muted account and MCP port 47999, then left by
    // `sudo tolvik` as root's at mode 000, replaced by a folder, or made
    // read-only by its user: a tab change and Quit leave every byte of it and
    // its mode; Tolvik runs on what it has in memory and says why it cannot
    // read the file, or that it could not save.
    void aSettingsFileThatCannotBeReadOrWrittenIsNeverReplaced_data() {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<bool>("asNobody");
        QTest::addColumn<QString>("told");  // "" for "Settings not saved"
        QTest::newRow("root's file at mode 000") << "mode 000" << true << "permission denied";
        QTest::newRow("a folder in its place") << "folder" << false << "it is a folder";
        QTest::newRow("its user's file at mode 0444") << "mode 0444" << true << "";
        // A save that renames a new file over the old one needs write permission on the folder,
        // not on the file, and root passes both checks anyway. The mode is therefore no barrier by
        // itself: this row passes when the code looks at the mode and respects it.
        QTest::newRow("at mode 0444, for root") << "mode 0444" << false << "";
    }
    void aSettingsFileThatCannotBeReadOrWrittenIsNeverReplaced() {
        QFETCH(QString, fault);
        QFETCH(bool, asNobody);
        QFETCH(QString, told);
        QTemporaryDir top;
        const QString path = top.filePath("config/Tolvik/Tolvik.conf");
        QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
        {
            Preferences before(path);
            PersistedState state;
            state.mutedAccounts = {"a1"};
            state.mcpPort = 47999;
            UserDefaultsStateStore(before, "engineState").save(state);
            before.setValue("popoverLastTab", "usage");
        }
        if (fault == "folder") {
            QVERIFY(QFile::remove(path));
            QVERIFY(QDir().mkpath(path + "/kept"));
        }
        // Becoming another user needs root, so these rows are skipped for an ordinary one. The
        // hand-over of the tree comes before the chown and chmod below, so that the owner and mode
        // set for the settings file are the last ones applied.
        if (asNobody && (::geteuid() != 0 || !AsNobody::handOver(top.path())))
            QSKIP("reading as another user needs root, to become user nobody");
        if (fault == "mode 000") QVERIFY(::chown(QFile::encodeName(path).constData(), 0, 0) == 0);
        if (fault.startsWith("mode"))
            QVERIFY(::chmod(QFile::encodeName(path).constData(), fault == "mode 000" ? 0 : 0444) == 0);
        // Read with the test's own rights: root can read a file at mode 000. For the folder row
        // this is empty, so a settings file put in the folder's place would show up below as
        // content that wasn't there.
        const QByteArray bytes = readFile(path);
        const QStringList entries = QDir(QFileInfo(path).absolutePath())
                                        .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);

        // These outlive the block below, because they are checked after Preferences is destroyed
        // and the test has its own user back.
        std::optional<FileReadError> unreadable;
        std::optional<FileWriteError> writeError;
        int failures = 0;
        {
            // Declared before Preferences, so it is destroyed after it. The destructor of
            // Preferences, which stands for Quit and may try a last save, thus still runs as
            // nobody. Moving this line down would let that save run as root and prove nothing.
            std::optional<AsNobody> nobody;
            if (asNobody) nobody.emplace();
            QVERIFY(!asNobody || nobody->isActive());
            ScopedLogCapture log;
            Preferences preferences(path);
            QSignalSpy failed(&preferences, &Preferences::writeFailed);
            unreadable = preferences.unreadable();
            preferences.setValue("popoverLastTab", "deployments");
            // Two syncs in a row, both unable to save. The second must not tell the user again:
            // the count checked below is 1 for a file that can't be written and 0 for one that
            // can't be read.
            preferences.sync();
            preferences.sync();
            // The running program keeps the new tab although the disk refused it, and it knows
            // that the change is still unsaved.
            QCOMPARE(preferences.value("popoverLastTab").toString(), QStringLiteral("deployments"));
            QVERIFY(preferences.hasUnsavedChanges());
            failures = int(failed.count());
            writeError = preferences.writeError();
            const bool logged =
                log.contains(told.isEmpty() ? "Couldn't write the settings" : "can't be read");
            QVERIFY(logged);
        }  // Quit

        QCOMPARE(readFile(path), bytes);
        // The listing is compared as well as the bytes, because a temporary file left by a failed
        // save would not show in the settings file itself.
        QCOMPARE(QDir(QFileInfo(path).absolutePath())
                     .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 entries);
        if (fault.startsWith("mode")) {
            struct stat status {};
            QVERIFY(::stat(QFile::encodeName(path).constData(), &status) == 0);
            // The mask 07777 drops the file type bits from st_mode and keeps the permission bits
            // with set-uid, set-gid and sticky. A regular file at 0444 has the full value 0100444
            // and gives 0444.
            QCOMPARE(int(status.st_mode & 07777), fault == "mode 000" ? 0 : 0444);
        }
        if (told.isEmpty()) {
            // A file at mode 0444 can be read, so the trouble shows at the save: one signal, and
            // an error that marks the file itself as read-only. The other rows fail at reading,
            // where unreadable is set and no save failure is signalled.
            QVERIFY(!unreadable);
            QCOMPARE(failures, 1);
            QVERIFY(writeError && writeError->readOnly && writeError->readOnlyFile);
        } else {
            QVERIFY(unreadable);
            QCOMPARE(failures, 0);
            // The last argument stands in for the translator and returns its text unchanged, so
            // the English sentence can be compared word for word.
            QCOMPARE(unreadableFileText(path, *unreadable, [](const char* text) { return QString(text); }),
                     path + " can't be read: " + told + "; changes will not be saved.");
        }
    }

    // The shared defaults at mode 000, root's, holding the language and more:
    // sharing the language leaves them as they are and is told once.
    void sharedDefaultsThatCannotBeReadAreNotWrittenOver() {
        QTemporaryDir top;
        if (::geteuid() != 0) QSKIP("reading as another user needs root, to become user nobody");
        const QByteArray savedHome = qgetenv("XDG_DATA_HOME");
        // The environment belongs to the whole process and later slots expect the shared home. The
        // guard also runs when a failed QVERIFY or QCOMPARE returns early.
        const auto restore = qScopeGuard([&] { qputenv("XDG_DATA_HOME", savedHome); });
        qputenv("XDG_DATA_HOME", top.filePath("data").toUtf8());
        writeSharedLanguage("zh-Hans");
        const QString path = top.filePath("data/tolvik/SharedDefaults.ini");
        // The temporary QSettings is destroyed at the end of this statement, which writes the
        // extra key out before the owner and mode change. The key shows later whether other
        // entries in the file survive.
        QSettings(path, QSettings::IniFormat).setValue("kept", 1);
        QVERIFY(AsNobody::handOver(top.path()));
        QVERIFY(::chown(QFile::encodeName(path).constData(), 0, 0) == 0);
        QVERIFY(::chmod(QFile::encodeName(path).constData(), 0) == 0);
        const QByteArray bytes = readFile(path);
        // Makes sure that root really reads the file at mode 000. Without it, two failed reads
        // would both be empty and the comparison at the end would pass without proving anything.
        QVERIFY(bytes.contains("kept"));

        // The two signals keep two kinds of trouble apart. Setting a language and then removing it
        // both meet the same unreadable file: that is told once in total, with the path as first
        // argument, and not as a failed write.
        QSignalSpy told(&FileWriteFailures::instance(), &FileWriteFailures::unreadable);
        QSignalSpy failing(&FileWriteFailures::instance(), &FileWriteFailures::failing);
        {
            AsNobody nobody;
            QVERIFY(nobody.isActive());
            ScopedLogCapture log;
            writeSharedLanguage("en");
            writeSharedLanguage(std::nullopt);
            QVERIFY(log.contains("can't be read"));
        }
        QCOMPARE(readFile(path), bytes);
        QCOMPARE(told.count(), 1);
        QCOMPARE(told.first().first().toString(), path);
        QCOMPARE(failing.count(), 0);
    }

    // kill -9 while a file is saved, after its temporary file was made and
    // before it took the old one's place: the next start removes what the
    // save left, beside the file (where a link to it leads), and nothing
    // else there, whatever its name.
    void whatAKilledSaveLeftIsRemovedAtTheNextStart_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("at");
        // Seven kinds of file and three moments to kill the writer give 21 rows. The moment
        // travels through the table as an int and is cast back to KillAt when used.
        for (const char* file :
             {"settings", "settings through a link", "widget data", "widget reload request",
              "shared language", "autostart entry", "link entry"}) {
            QTest::addRow("%s, at fchmod", file) << QString::fromLatin1(file) << int(KillAt::fchmod);
            QTest::addRow("%s, at fsync", file) << QString::fromLatin1(file) << int(KillAt::fsync);
            QTest::addRow("%s, at rename", file) << QString::fromLatin1(file) << int(KillAt::rename);
        }
    }
    void whatAKilledSaveLeftIsRemovedAtTheNextStart() {
        QFETCH(QString, file);
        QFETCH(int, at);
        // This one path is all that the clean-up is given at the end, whichever file the row is
        // about. The folders of the other files it has to find for itself.
        const QString settings = home.filePath("config/Tolvik/Tolvik.conf");
        QString path;
        std::function<void()> save;
        if (file.startsWith("settings")) {
            path = settings;
            if (file.endsWith("link")) {
                // Settings kept with the user's other dotfiles.
                path = home.filePath("dotfiles/tolvik.conf");
                QVERIFY(QDir().mkpath(home.filePath("dotfiles")));
                // From here path names the file behind the link, while the save still goes through
                // the link. The temporary file is thus expected in dotfiles, beside the real file,
                // and not in config/Tolvik.
                QVERIFY(QDir().mkpath(home.filePath("config/Tolvik")));
                QFile::remove(settings);
                QVERIFY(QFile::link(path, settings));
            }
            save = [&settings] {
                Preferences preferences(settings);
                // A random value gives this save a real change to write, which the writer needs in
                // order to reach the call where it is to be killed. The widget data row and the
                // link entry row do the same.
                preferences.setValue("popoverLastTab",
                                     QString::number(QRandomGenerator::global()->generate()));
            };
        } else if (file == "widget data") {
            path = dataFile();
            save = [] {
                writeWidgetData(widgetData(std::to_string(QRandomGenerator::global()->generate())));
            };
        } else if (file == "widget reload request") {
            path = home.filePath("data/tolvik/WidgetReload");
            save = [] {
                QTest::qSleep(2);
                requestWidgetReload();
            };
        } else if (file == "shared language") {
            path = home.filePath("data/tolvik/SharedDefaults.ini");
            save = [] {
                // Flips at each call, so the language to be written differs from the one written
                // by the call before.
                static bool english = false;
                english = !english;
                writeSharedLanguage(english ? "en" : "zh-Hans");
            };
        } else if (file == "autostart entry") {
            path = launchAtLoginEntryPath();
            // What an older Tolvik elsewhere left, replaced at each save.
            save = [&path] { QVERIFY(!writeWholeFile(path, "[Desktop Entry]\nExec=/opt/old/tolvik\n")); };
        } else {
            path = URLSchemeHandler::desktopEntryPath("app.tolvik.Tolvik.desktop");
            save = [&path] {
                QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
                writeWholeFile(path,
                               URLSchemeHandler::desktopEntry(
                                   "/opt/tolvik-" + QString::number(QRandomGenerator::global()->generate())));
            };
        }
        save();  // there before, so its mode is kept (fchmod)
        // The first save planted an entry for another program path. From here on the real switch
        // is under test, and it finds an entry it must replace.
        if (file == "autostart entry") save = [] { setLaunchAtLogin(true); };
        const QByteArray before = readFile(path);
        QVERIFY(!before.isEmpty());
        const QFileInfo target(path);
        const QDir folder(QFileInfo(target.absolutePath()).canonicalFilePath());
        // Temporary files are recognised by a dot, the name of the file and another dot. For
        // Tolvik.conf the prefix is ".Tolvik.conf.", followed by an ending of the writer's choice.
        const QString prefix = "." + target.fileName() + ".";

        // What is there and only looks alike: other names, a link, a folder.
        const QStringList alike{prefix + "ABC",
                                prefix + "12345678",
                                prefix + "ab.c",
                                target.fileName() + ".abc",
                                ".other." + target.fileName() + ".abc",
                                prefix + "tmp~"};
        // Most of these share the prefix and differ just in their ending; two have another
        // beginning. A clean-up that went by the prefix alone would delete files that belong to
        // someone else.
        for (const QString& name : alike) {
            QFile decoy(folder.filePath(name));
            QVERIFY(decoy.open(QIODevice::WriteOnly));
            decoy.write("keep");
        }
        QVERIFY(folder.mkpath(prefix + "dir"));
        // The link leads to a name that nothing here creates, so it dangles. The clean-up must
        // leave it as well as the folder in peace, although both names have the right beginning.
        QVERIFY(QFile::link(folder.filePath(".elsewhere"), folder.filePath(prefix + "lnk")));
        // The rows share one home, so whatever stays behind would count as a leftover in the next
        // row. QDir::System is in the filter because a dangling link isn't listed without it. The
        // settings link goes too, so that later rows meet no link there.
        const auto clean = qScopeGuard([&] {
            for (const QString& name :
                 folder.entryList({prefix + "*"}, QDir::Files | QDir::Hidden | QDir::System))
                QFile::remove(folder.filePath(name));
            for (const QString& name : alike) QFile::remove(folder.filePath(name));
            folder.rmdir(prefix + "dir");
            if (file.endsWith("link")) QFile::remove(settings);
        });
        // Names with the prefix, less the decoys, the folder and the link planted above. What
        // remains can come from a killed save alone; the check below makes sure that this starts
        // out empty.
        const auto leftovers = [&] {
            QStringList found;
            for (const QString& name :
                 folder.entryList({prefix + "*"}, QDir::AllEntries | QDir::Hidden | QDir::System))
                if (!alike.contains(name) && name != prefix + "dir" && name != prefix + "lnk") found << name;
            return found;
        };
        QVERIFY(leftovers().isEmpty());

        // Killed twice, so that two temporary files with different names lie there. The clean-up
        // has to remove both, not stop at the first one. The file itself must still hold its old
        // content, as no writer got past the rename.
        for (int kill = 0; kill < 2; ++kill) QVERIFY(killWriterAt(KillAt(at), folder.filePath(prefix), save));
        QCOMPARE(leftovers().size(), 2);
        QCOMPARE(readFile(path), before);

        ScopedLogCapture log;
        removeInterruptedSaves(settings);
        QCOMPARE(leftovers(), QStringList());
        for (const QString& name : alike) QVERIFY2(folder.exists(name), qPrintable(name));
        QVERIFY(QFileInfo(folder.filePath(prefix + "dir")).isDir());
        QVERIFY(QFileInfo(folder.filePath(prefix + "lnk")).isSymLink());
        QCOMPARE(readFile(path), before);
        if (file.endsWith("link")) QVERIFY(QFileInfo(settings).isSymLink());
    }

    // ---- widget data and shared language ------------------------------------------------

    void widgetDataIsWrittenWholeAndRemovedWithoutData() {
        ScopedLogCapture log;
        writeWidgetData(std::nullopt);  // nothing there yet: quiet
        QVERIFY(!QFile::exists(dataFile()));

        writeWidgetData(widgetData("First"));
        writeWidgetData(widgetData("Second"));
        // Decoded and compared as a value, so the order and spacing of the JSON don't matter. It
        // equals the second document, so the later write replaced the first and didn't add to it.
        const auto stored = decodeValue<WidgetData>(parseJson(readFile(dataFile()).toStdString()));
        QCOMPARE(stored, widgetData("Second"));
        // Masks the bits for reading by the group and by others; both must be off, since the
        // folder holds account names.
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
        // About 200,000 bytes longer than the small document, so a write in place would take time
        // and leave a cut text for the reader to find.
        const auto large = widgetData(std::string(200'000, 'L'));
        writeWidgetData(small);
        std::atomic<bool> done = false;
        std::atomic<int> reads = 0, broken = 0;
        std::thread reader([&] {
            while (!done) {
                const QByteArray bytes = readFile(dataFile());
                // An empty array may just mean that the file couldn't be opened, so it counts
                // neither as a read nor as a broken one.
                if (bytes.isEmpty()) continue;
                ++reads;
                try {
                    decodeValue<WidgetData>(parseJson(bytes.toStdString()));
                } catch (const std::exception&) {
                    ++broken;
                }
            }
        });
        // The file starts with the small document and i = 0 writes the large one, so each of the
        // 200 writes changes the size. No QVERIFY may stand between the start of the thread and
        // its join: an early return would destroy a joinable std::thread, which ends the program.
        for (int i = 0; i < 200; ++i) writeWidgetData(i % 2 ? small : large);
        done = true;
        reader.join();
        // Guards against a run in which the reader got nothing at all, where zero broken reads
        // would mean nothing.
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
        for (const char* file :
             {"settings", "settings prepared on the same disk", "widget data", "widget reload request",
              "autostart entry", "shared language", "link entry"}) {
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
        // Remembers the value a variable had before its first change, so setting the same name
        // twice still restores the original.
        const auto setEnvironment = [&](const QByteArray& name, const QString& value) {
            if (!saved.contains(name)) saved.insert(name, qgetenv(name));
            qputenv(name, value.toUtf8());
        };
        // qgetenv gives a null array for a variable that wasn't set, which is different from one
        // set to nothing, so it is unset again rather than made empty. The preferences and the spy
        // are declared later and so are gone before this runs; the disk is declared earlier and
        // outlives it.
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
            // One object serves all rounds, unlike the other kinds, which start afresh with each
            // call. The change that couldn't be saved stays in its memory, and a later sync can
            // bring it to the disk.
            preferences = std::make_unique<Preferences>(path);
            preferences->setValue("didAskLaunchAtLogin", true);
            preferences->setValue("popoverLastTab", "usage");
            // Round 0 stores 10,000 times the letter a, round 1 as many b. Old and new text have
            // the same size and differ throughout, so a mix of the two would show.
            write = [&preferences](int round) {
                preferences->setValue("engineState", QByteArray(10'000, char('a' + round)));
                preferences->sync();
            };
            failureLog = "Couldn't write the settings";
            told = std::make_unique<QSignalSpy>(preferences.get(), &Preferences::writeFailed);
        } else {
            // The files other than the settings report through this shared object, so the spy has
            // to exist before the first failing write, whichever kind the row tests.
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
                // Round 0 lays the old entry down by hand, and later rounds use the real switch.
                // The switch thus has something to replace, and "before" isn't empty.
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
            // The path of the script is captured by value because the variable ends with this
            // block, while the lambda is called much later.
            write = [xdgMime](int round) {
                if (round == 0) return;  // nothing there before
                URLSchemeHandler handler(
                    {"tolvik", "app.tolvik.Tolvik.desktop", "/opt/tolvik/tolvik", xdgMime});
                QSignalSpy finished(&handler, &URLSchemeHandler::finished);
                handler.registerIfMissing();
                QVERIFY(finished.wait(10'000));
            };
            failureLog = "Couldn't write Tolvik's desktop entry";
        }
        // Some of the paths come from Tolvik and follow the environment set above. This makes sure
        // that they really lead to the small disk and not to the shared home.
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
        // The link entry writes nothing in round 0, so its folder may not exist yet. Made here, it
        // belongs to the listing taken next and isn't mistaken for something a failed write left
        // behind.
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
            // With a few free pages the write may fit or not, and either is allowed. If the old
            // content is still there, the two attempts must give exactly one log line and one
            // signal; if the new content arrived, there must be none of either.
            const bool kept = during == before;
            QCOMPARE(failures, kept ? 1 : 0);
            QCOMPARE(told->count(), kept ? 1 : 0);
            // (Where the settings say readOnly, other files say their path first.)
            if (kept) QCOMPARE(told->first().last().toBool(), freePages < 0);
        }
        // Checked while the disk is still full or read-only, so a temporary file from a failed
        // write can't be excused by a later clean-up.
        QCOMPARE(others(), othersBefore);

        if (freePages < 0)
            QVERIFY(disk.setReadOnly(false));
        else
            disk.makeRoom();
        ScopedLogCapture log;
        write(1);
        // The content after a write with enough room is the measure for "during". Its size also
        // decides below when the old content must have stayed: for example 0 free pages hold
        // nothing, and the -1 of a read-only disk gives a negative size, so both demand it.
        const QByteArray after = readFile(path);
        for (const auto& entry : log.entries())
            QVERIFY2(entry.level != LogLevel::error, entry.message.c_str());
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
        // Earlier slots share this home and may have asked for a reload already, so the file is
        // removed to make its absence mean something.
        QFile::remove(reloadFile);
        AppGroupWidgetDataSink sink;
        sink.write(widgetData("A"), false);
        QVERIFY(!QFile::exists(reloadFile));
        // The data is written by both calls, but the reload file appears with the second one,
        // where the flag is true. The last check shows that the data of that same call is in
        // place.
        sink.write(widgetData("B"), true);
        QVERIFY(QFile::exists(reloadFile));
        QCOMPARE(decodeValue<WidgetData>(parseJson(readFile(dataFile()).toStdString())), widgetData("B"));
    }

    void withoutAContainerNothingIsWrittenAndTheWriteIsLogged() {
        QFile blocker(home.filePath("plainfile"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        // The data folder would have to lie below a plain file, which the system refuses even to
        // root. Taking away permissions wouldn't stop a test that runs as root.
        qputenv("XDG_DATA_HOME", home.filePath("plainfile/data").toUtf8());
        ScopedLogCapture log;
        writeWidgetData(widgetData("A"));
        // Put back before the check, as a failed QVERIFY returns at once and would leave the later
        // slots with the unusable folder.
        qputenv("XDG_DATA_HOME", home.filePath("data").toUtf8());
        QVERIFY(log.contains("No App Group container for tolvik"));
    }

    void theLanguageIsSharedOrRemoved() {
        writeSharedLanguage("zh-Hans");
        QCOMPARE(sharedLanguage(home), std::optional<QString>("zh-Hans"));
        writeSharedLanguage("en");
        QCOMPARE(sharedLanguage(home), std::optional<QString>("en"));
        // No language means that the key is gone, not that it holds an empty text; sharedLanguage
        // gives nullopt just for a missing key.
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
        // The quote first becomes \" by the quoting rule, then \\" by the string rule, so two
        // backslashes stand before it in the file. The dollar sign goes the same way.
        QTest::newRow("quote and dollar") << "/a\"b$c/tolvik"
                                          << "\"/a\\\\\"b\\\\$c/tolvik\"";
        // One backslash becomes two inside the quotes and then four in the file; the literal here
        // needs eight, as C++ halves them once more.
        QTest::newRow("backslash") << "/a\\b/tolvik"
                                   << "\"/a\\\\\\\\b/tolvik\"";
        QTest::newRow("backtick") << "/a`b/tolvik"
                                  << "\"/a\\\\`b/tolvik\"";
        // A percent sign starts a field code in an Exec value, so a literal one is written twice.
        QTest::newRow("percent") << "/50%/tolvik"
                                 << "\"/50%%/tolvik\"";
        // An entry is read line by line, so a path with a line break can't be written as a value.
        // The empty result says so.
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
        // The line breaks around the text tie it to a whole line, so neither a key such as TryExec
        // nor a longer value can match. The program named is the one running, here the test
        // itself.
        QVERIFY(
            text.contains("\nExec=" + desktopEntryExecValue(QCoreApplication::applicationFilePath()) + "\n"));
        QVERIFY(text.contains("\nType=Application\n"));
        setLaunchAtLogin(false);
        QVERIFY(!isLaunchAtLoginEnabled());
    }

    // ---- single instance ---------------------------------------------------------------

    void aSecondInstanceHandsItsURLsToTheFirst() {
        QTemporaryDir runtime;
        // A runtime folder of its own keeps this test away from a running Tolvik and from the
        // sockets of the other tests.
        SingleInstance first("tolvik-test", runtime.path());
        QCOMPARE(first.start({}), SingleInstance::Role::primary);
        QCOMPARE(QFileInfo(first.socketPath()).permissions() & (QFile::ReadOther | QFile::WriteOther),
                 QFile::Permissions());
        QSignalSpy received(&first, &SingleInstance::urlsReceived);

        const QList<QUrl> urls{QUrl("tolvik://usage?account=a1"),
                               QUrl("tolvik://oauth/callback?code=c&state=s")};
        SingleInstance second("tolvik-test", runtime.path());
        QCOMPARE(second.start(urls), SingleInstance::Role::handedOff);
        // The first instance lives in this same thread, so the waiting macro has to run the event
        // loop for it to read the message and emit the signal. The second link carries = and & in
        // its query and must arrive unchanged and in order.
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
        // A complete, valid line comes first, 26 bytes with its line break, and the filler then
        // takes the message 26 bytes over the limit. The valid link must be dropped along with the
        // rest, not delivered ahead of it.
        socket.write("tolvik://usage?account=a1\n");
        socket.write(QByteArray(SingleInstance::maxMessageBytes, 'x'));
        socket.waitForBytesWritten(2000);
        QTRY_VERIFY(socket.state() == QLocalSocket::UnconnectedState);
        // A count of zero would also hold if the signal were just late, so the event loop gets
        // another 100 ms after the connection has closed.
        QTest::qWait(100);
        QCOMPARE(received.count(), 0);
    }

    void aCrashedInstanceIsTakenOver() {
        QTemporaryDir runtime;
        // The socket file of an instance that died without cleaning up.
        QLocalServer stale;
        QVERIFY(stale.listen(runtime.filePath("tolvik-test.socket")));
        stale.close();
        // Closing a QLocalServer removes its socket file, so a plain file is put at the same path
        // to play what a crash leaves. Nothing listens behind it.
        QFile leftover(runtime.filePath("tolvik-test.socket"));
        QVERIFY(leftover.open(QIODevice::WriteOnly));
        leftover.close();

        SingleInstance instance("tolvik-test", runtime.path());
        // Nobody answers at the path, so the link can't be handed over and this instance has to
        // take the primary role in spite of the file in its way.
        QCOMPARE(instance.start({QUrl("tolvik://integrations")}), SingleInstance::Role::primary);
    }
};

TOLVIK_QTEST_MAIN(PlatformFilesTest)
#include "platform_files_test.moc"
