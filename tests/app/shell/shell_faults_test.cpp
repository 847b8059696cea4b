// Faults from outside the application: a keyring that refuses a save and
// answers again later, stored sign-ins that cannot be read, a settings file
// that cannot be written, and the signals that end a desktop session.

#include <unistd.h>

#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>

#include "DelegateFixture.h"
#include "Tolvik/Display/QuitSignals.h"
#include "Tolvik/Shell/LaunchAtLoginQuestion.h"
#include "qtsupport/QtTestMain.h"
#include "qtsupport/TinyFileSystem.h"
#include "support/EngineSeed.h"

using namespace tolvik;
using namespace tolvik::testing;

class ShellFaultsTest : public QObject {
    Q_OBJECT

private slots:
    // A renewal rotated the refresh token while the keyring was away: the
    // save stays pending and is made when the keyring answers again, or at
    // the latest when Tolvik quits.
    void aPendingCredentialSaveIsMadeWhenTheKeyringAnswersOrBeforeQuitting_data() {
        QTest::addColumn<bool>("quitting");
        QTest::newRow("the keyring answers again") << false;
        QTest::newRow("quitting") << true;
    }
    void aPendingCredentialSaveIsMadeWhenTheKeyringAnswersOrBeforeQuitting() {
        QFETCH(bool, quitting);
        DelegateFixture f;
        auto& app = f.delegate();
        f.start();
        auto& engine = f.engine();
        QCOMPARE(seed(engine).storedUsers().size(), std::size_t(1));

        f.core.credentials->failSave = true;
        seed(engine).storedUsers()[0].credential.refreshToken = "refresh-rotated";
        seed(engine).saveStoredUsers();
        QVERIFY(seed(engine).storedUsersSavePending());

        f.core.credentials->failSave = false;
        if (quitting)
            app.applicationWillTerminate();
        else
            app.keyringMayAnswer();
        QVERIFY(!seed(engine).storedUsersSavePending());
        QCOMPARE(f.core.credentials->users.size(), std::size_t(1));
        QCOMPARE(f.core.credentials->users[0].credential.refreshToken,
                 std::optional<std::string>("refresh-rotated"));
    }

    // Garbage in the keyring item: the user is asked once whether to replace
    // it with this session's sign-ins; only "Replace" writes.
    void unreadableSignInsAreOfferedForReplacementOnce_data() {
        QTest::addColumn<bool>("replace");
        QTest::newRow("replace") << true;
        QTest::newRow("keep") << false;
    }
    void unreadableSignInsAreOfferedForReplacementOnce() {
        QFETCH(bool, replace);
        DelegateFixture f;
        f.core.credentials->unreadable = true;
        auto& app = f.delegate();
        f.start();
        QMessageBox* offer = app.replaceCredentialsOffer();
        QVERIFY(offer);
        QVERIFY(offer->isVisible());
        QCOMPARE(offer->defaultButton()->text(), QStringLiteral("Keep It"));

        // Signed in during this session.
        StoredUser signedIn;
        signedIn.id = "u7";
        signedIn.credential = OAuthTokens{"access-7", "refresh-7", std::nullopt, std::nullopt};
        seed(f.engine()).storedUsers() = {signedIn};
        seed(f.engine()).saveStoredUsers();
        QCOMPARE(f.core.credentials->saveCount, std::size_t(0));

        QPushButton* button = nullptr;
        for (QAbstractButton* candidate : offer->buttons())
            if (candidate->text() == (replace ? QStringLiteral("Replace") : QStringLiteral("Keep It")))
                button = qobject_cast<QPushButton*>(candidate);
        QVERIFY(button);
        button->click();
        QTRY_VERIFY(!app.replaceCredentialsOffer());
        if (replace) {
            QCOMPARE(f.core.credentials->saveCount, std::size_t(1));
            QCOMPARE(f.core.credentials->users.size(), std::size_t(1));
            QCOMPARE(f.core.credentials->users[0].id, std::string("u7"));
        } else {
            QCOMPARE(f.core.credentials->saveCount, std::size_t(0));
        }
        // Not asked again in this run, whatever the keyring does meanwhile.
        app.keyringMayAnswer();
        QVERIFY(!app.replaceCredentialsOffer());
    }

    // A full disk or a read-only settings folder: said once, the changes stay
    // in force, and writing is tried again until it works.
    void settingsThatCannotBeWrittenAreToldOnceAndWrittenLater_data() {
        QTest::addColumn<bool>("readOnly");
        QTest::newRow("full disk") << false;
        QTest::newRow("read-only folder") << true;
    }
    void settingsThatCannotBeWrittenAreToldOnceAndWrittenLater() {
        QFETCH(bool, readOnly);
        TinyFileSystem disk;
        if (!disk.isMounted()) QSKIP("mounting a small file system needs root");
        const QString file = disk.filePath("preferences.ini");
        Preferences preferences(file);
        preferences.setValue("kept", 1);
        preferences.sync();
        QVERIFY(!preferences.isWriteFailing());
        QSignalSpy failed(&preferences, &Preferences::writeFailed);

        if (readOnly)
            QVERIFY(disk.setReadOnly(true));
        else
            disk.fill();
        preferences.setValue("changed", QString(2000, 'c'));
        QTRY_COMPARE(failed.count(), 1);  // written as soon as the event loop runs
        QCOMPARE(failed.first().first().toBool(), readOnly);
        QVERIFY(preferences.isWriteFailing());
        preferences.setValue("again", 2);
        preferences.sync();
        QCOMPARE(failed.count(), 1);
        QCOMPARE(preferences.value("changed").toString(), QString(2000, 'c'));
        QCOMPARE(QSettings(file, QSettings::IniFormat).value("kept").toInt(), 1);

        if (readOnly)
            QVERIFY(disk.setReadOnly(false));
        else
            disk.makeRoom();
        preferences.sync();  // what the retry timer does
        QVERIFY(!preferences.isWriteFailing());
        QSettings written(file, QSettings::IniFormat);
        QCOMPARE(written.value("changed").toString(), QString(2000, 'c'));
        QCOMPARE(written.value("again").toInt(), 2);
        QCOMPARE(written.value("kept").toInt(), 1);
        // A later failure spell is told again.
        disk.fill();
        preferences.setValue("later", QString(4000, 'l'));
        preferences.sync();
        QCOMPARE(failed.count(), 2);
    }

    // A settings file its user made read-only cannot keep that the
    // first-launch question was asked: it is not asked, or it would come
    // back at every start. Once the file can be written, it is.
    void theFirstLaunchQuestionWaitsForSettingsThatKeepItsAnswer() {
        QTemporaryDir folder;
        const QString file = folder.filePath("Tolvik.conf");
        {
            Preferences before(file);
            before.setValue("popoverLastTab", "usage");
        }
        QVERIFY(QFile::setPermissions(file, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
        std::vector<bool> applied;
        const auto apply = [&applied](bool enabled) { applied.push_back(enabled); };
        {
            Preferences preferences(file);
            QCOMPARE(askToOpenAtLoginOnce(preferences, apply), nullptr);
        }
        QVERIFY(!QSettings(file, QSettings::IniFormat).contains("didAskLaunchAtLogin"));
        QVERIFY(QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner));
        Preferences preferences(file);
        QMessageBox* question = askToOpenAtLoginOnce(preferences, apply);
        QVERIFY(question);
        question->close();
        QCOMPARE(applied, std::vector<bool>{false});
        QVERIFY(QSettings(file, QSettings::IniFormat).value("didAskLaunchAtLogin").toBool());
    }

    // A logout sends SIGTERM; Ctrl+C and a closed terminal SIGINT and SIGHUP.
    // Each ends the event loop the way Quit does, so a change a running tick
    // has not saved yet reaches the disk.
    void aQuitSignalQuitsLikeQuitAndSavesWhatChanged_data() {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGTERM") << SIGTERM;
        QTest::newRow("SIGINT") << SIGINT;
        QTest::newRow("SIGHUP") << SIGHUP;
    }
    void aQuitSignalQuitsLikeQuitAndSavesWhatChanged() {
        QFETCH(int, signal);
        DelegateFixture f;
        auto& app = f.delegate();
        f.start();
        app.installQuitHandling();
        const std::size_t saves = f.core.state->saveCount;
        seed(f.engine()).persisted().mutedWorkers.insert("a1/api");
        seed(f.engine()).persistedUnsaved() = true;
        f.preferences.setValue("changedLast", 1);

        QTimer::singleShot(0, [signal] { ::kill(::getpid(), signal); });
        QCOMPARE(QCoreApplication::exec(), 0);

        QCOMPARE(f.core.state->saveCount, saves + 1);
        QCOMPARE(f.core.state->stored()->mutedWorkers, std::set<std::string>{"a1/api"});
        QCOMPARE(QSettings(f.folder.filePath("preferences.ini"), QSettings::IniFormat)
                     .value("changedLast")
                     .toInt(),
                 1);
    }
};

TOLVIK_QTEST_MAIN(ShellFaultsTest)
#include "shell_faults_test.moc"
