// Registering the running program for the application's links when the
// desktop knows no handler, and asking whether a scheme has one: against a
// stand-in for xdg-mime that answers the query from a file and records what it
// was asked.
#include <sys/resource.h>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include "Tolvik/Platform/DescriptorLimit.h"
#include "Tolvik/Platform/URLSchemeHandler.h"
#include "TolvikCore/Support/Log.h"
#include "qtsupport/QtTestMain.h"

using namespace tolvik;

namespace {

struct SchemeFixture {
    QTemporaryDir folder;
    QString dataHome = folder.filePath("data");
    QString xdgMime = folder.filePath("xdg-mime");
    QString calls = folder.filePath("calls.txt");
    QString answer = folder.filePath("answer.txt");
    // The descriptor limit each run of xdg-mime had.
    QString limits = folder.filePath("limits.txt");

    SchemeFixture() {
        qputenv("XDG_DATA_HOME", dataHome.toUtf8());
        qputenv("XDG_DATA_DIRS", folder.filePath("system").toUtf8());
        QFile script(xdgMime);
        script.open(QIODevice::WriteOnly);
        script.write(QStringLiteral("#!/bin/sh\n"
                                    "echo \"$*\" >> '%1'\n"
                                    "ulimit -n >> '%3'\n"
                                    "if [ \"$1\" = query ]; then cat '%2' 2>/dev/null; fi\n")
                         .arg(calls, answer, limits)
                         .toUtf8());
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    void answerQueryWith(const QString& desktopID) {
        QFile file(answer);
        file.open(QIODevice::WriteOnly);
        file.write(desktopID.toUtf8() + "\n");
    }

    QStringList recordedCalls() const {
        QFile file(calls);
        if (!file.open(QIODevice::ReadOnly)) return {};
        return QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
    }

    // Asks whether `scheme` has a handler; nothing if the answer never came.
    std::optional<bool> query(const QString& scheme, std::optional<QString> mime = std::nullopt) {
        QObject owner;
        std::optional<bool> answer;
        int answers = 0;
        querySchemeHandler(
            scheme, &owner,
            [&](bool known) {
                answer = known;
                ++answers;
            },
            mime.value_or(xdgMime));
        if (!QTest::qWaitFor([&] { return answers > 0; }, 10'000)) return std::nullopt;
        QTest::qWait(50);  // a second answer would be a fault
        if (answers != 1) return std::nullopt;
        return answer;
    }

    static QStringList lines(const QString& path) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) return {};
        return QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
    }

    QString entryPath() const { return dataHome + "/applications/app.tolvik.Tolvik.desktop"; }

    // Runs the check; returns whether it registered, or nothing if it never ended.
    std::optional<bool> check(const QString& program = "/opt/tolvik build/tolvik",
                              std::optional<QString> mime = std::nullopt) {
        URLSchemeHandler handler({"tolvik", "app.tolvik.Tolvik.desktop", program, mime.value_or(xdgMime)});
        QSignalSpy finished(&handler, &URLSchemeHandler::finished);
        handler.registerIfMissing();
        if (!finished.wait(10'000)) return std::nullopt;
        return finished.at(0).at(0).toBool();
    }
};

}  // namespace

class PlatformSchemeHandlerTest : public QObject {
    Q_OBJECT

private slots:
    void withoutAHandlerTheRunningProgramRegistersItself() {
        SchemeFixture f;
        QCOMPARE(f.check(), std::optional<bool>(true));
        QCOMPARE(f.recordedCalls(),
                 (QStringList{"query default x-scheme-handler/tolvik",
                              "default app.tolvik.Tolvik.desktop x-scheme-handler/tolvik"}));
        QFile entry(f.entryPath());
        QVERIFY(entry.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(entry.readAll());
        // The path has a space: quoted as desktop entries require.
        QVERIFY2(text.contains("\nExec=\"/opt/tolvik build/tolvik\" %u\n"), qPrintable(text));
        QVERIFY(text.contains("\nMimeType=x-scheme-handler/tolvik;\n"));
    }

    // A program, as an executable file of the test's folder.
    static QString makeProgram(const QString& path) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly)) return {};
        file.write("#!/bin/sh\n");
        file.close();
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return path;
    }

    // Which handler stays and which is replaced by the Tolvik that starts:
    // another program's entry is the user's choice; Tolvik's own entry must
    // start this very program, else it is written again (a build folder moved
    // or deleted leaves it starting nothing).
    void whichHandlerIsReplaced_data() {
        QTest::addColumn<QString>("entryID");
        QTest::addColumn<QString>("entryFolder");
        QTest::addColumn<QString>("exec");
        QTest::addColumn<bool>("replaced");
        QTest::addColumn<QString>("why");
        const QString ours = "app.tolvik.Tolvik.desktop";
        QTest::newRow("another program the user chose") << "other-browser.desktop"
                                                        << "system"
                                                        << "Exec=\"@elsewhere\" %u" << false << "";
        QTest::newRow("another program whose program is gone") << "other-browser.desktop"
                                                               << "data"
                                                               << "Exec=\"@removed\" %u" << false << "";
        QTest::newRow("ours, starting this program") << ours << "system"
                                                     << "Exec=\"@this\" %u" << false << "";
        QTest::newRow("ours, starting this program found on PATH") << ours << "data"
                                                                   << "Exec=tolvik %u" << false << "";
        QTest::newRow("ours, from a build folder since removed")
            << ours << "data"
            << "Exec=\"@removed\" %u" << true << "which is not there any more";
        QTest::newRow("ours, installed, its program uninstalled")
            << ours << "system"
            << "Exec=\"@removed\" %u" << true << "which is not there any more";
        QTest::newRow("ours, starting another Tolvik build")
            << ours << "data"
            << "Exec=\"@elsewhere\" %u" << true << "another Tolvik";
        QTest::newRow("ours, without an Exec line") << ours << "data"
                                                    << "" << true << "names no program";
    }
    void whichHandlerIsReplaced() {
        QFETCH(QString, entryID);
        QFETCH(QString, entryFolder);
        QFETCH(QString, exec);
        QFETCH(bool, replaced);
        QFETCH(QString, why);
        SchemeFixture f;
        const QString program = makeProgram(f.folder.filePath("this build/bin/tolvik"));
        const QString elsewhere = makeProgram(f.folder.filePath("other build/tolvik"));
        const QString removed = makeProgram(f.folder.filePath("moved build/tolvik"));
        QVERIFY(QFile::remove(removed));
        const QByteArray path = qgetenv("PATH");
        qputenv("PATH", QFileInfo(program).absolutePath().toUtf8() + ":" + path);
        const QString folder = f.folder.filePath(entryFolder + "/applications");
        QDir().mkpath(folder);
        QFile entry(folder + "/" + entryID);
        QVERIFY(entry.open(QIODevice::WriteOnly));
        QString text = "[Desktop Entry]\nType=Application\nName=Some program\n" + exec + "\n";
        text.replace("@this", program).replace("@elsewhere", elsewhere).replace("@removed", removed);
        entry.write(text.toUtf8());
        entry.close();
        f.answerQueryWith(entryID);

        ScopedLogCapture log;
        const auto registered = f.check(program);
        qputenv("PATH", path);
        QCOMPARE(registered, std::optional<bool>(replaced));
        if (!replaced) {
            QCOMPARE(f.recordedCalls(), QStringList{"query default x-scheme-handler/tolvik"});
            // Nothing written: the entry there is the one the test put.
            QVERIFY(!QFile::exists(f.entryPath()) || QFileInfo(f.entryPath()) == QFileInfo(entry));
            QVERIFY(entry.open(QIODevice::ReadOnly));
            QCOMPARE(QString::fromUtf8(entry.readAll()), text);
            return;
        }
        QCOMPARE(f.recordedCalls(),
                 (QStringList{"query default x-scheme-handler/tolvik",
                              "default app.tolvik.Tolvik.desktop x-scheme-handler/tolvik"}));
        QFile written(f.entryPath());
        QVERIFY(written.open(QIODevice::ReadOnly));
        const QByteArray now = written.readAll();
        QCOMPARE(URLSchemeHandler::entryProgram(now), program);
        // What was done, and why, is in the log.
        bool said = false;
        for (const auto& logged : log.entries())
            said = said || (logged.message.find("now opens tolvik:// links") != std::string::npos &&
                            logged.message.find(why.toStdString()) != std::string::npos);
        QVERIFY2(said, "no log line says why Tolvik registered itself");
    }

    // A handler whose desktop entry was removed opens nothing: registered anew.
    void aHandlerWhoseEntryIsGoneIsReplaced() {
        SchemeFixture f;
        f.answerQueryWith("old-tolvik.desktop");
        QCOMPARE(f.check("/usr/bin/tolvik"), std::optional<bool>(true));
        QFile entry(f.entryPath());
        QVERIFY(entry.open(QIODevice::ReadOnly));
        QVERIFY(QString::fromUtf8(entry.readAll()).contains("\nExec=/usr/bin/tolvik %u\n"));
    }

    // As a user meets it, with the desktop's own xdg-mime: a Tolvik run from a
    // clone made itself the handler, the clone was deleted, and a Tolvik run
    // from a new clone finds the entry naming a program that is gone.
    void anEntryWhoseProgramWasRemovedIsMendedWithTheRealXdgMime() {
        const QString xdgMime = QStandardPaths::findExecutable("xdg-mime");
        QVERIFY2(!xdgMime.isEmpty(), "xdg-mime is missing (scripts/install-deps.sh installs xdg-utils)");
        SchemeFixture f;
        // Its own configuration, and no desktop's tools but the generic ones.
        qputenv("XDG_CONFIG_HOME", f.folder.filePath("config").toUtf8());
        qunsetenv("XDG_CURRENT_DESKTOP");
        qunsetenv("DESKTOP_SESSION");
        const auto handler = [&] {
            QProcess query;
            query.start(xdgMime, {"query", "default", "x-scheme-handler/tolvik"});
            return query.waitForFinished(10'000) ? QString::fromUtf8(query.readAllStandardOutput()).trimmed()
                                                 : QString();
        };
        QCOMPARE(handler(), QString());
        const QString old = makeProgram(f.folder.filePath("old clone/build/tolvik"));
        QCOMPARE(f.check(old, xdgMime), std::optional<bool>(true));
        QCOMPARE(handler(), QString("app.tolvik.Tolvik.desktop"));
        QVERIFY(QDir(f.folder.filePath("old clone")).removeRecursively());

        const QString program = makeProgram(f.folder.filePath("new clone/build/tolvik"));
        QCOMPARE(f.check(program, xdgMime), std::optional<bool>(true));
        QCOMPARE(handler(), QString("app.tolvik.Tolvik.desktop"));
        QFile entry(f.entryPath());
        QVERIFY(entry.open(QIODevice::ReadOnly));
        QCOMPARE(URLSchemeHandler::entryProgram(entry.readAll()), program);
        // Started again, it finds itself there and writes nothing.
        QCOMPARE(f.check(program, xdgMime), std::optional<bool>(false));
    }

    void withoutXdgMimeNothingIsWritten() {
        SchemeFixture f;
        QCOMPARE(f.check("/usr/bin/tolvik", f.folder.filePath("no-such-program")),
                 std::optional<bool>(false));
        QVERIFY(!QFile::exists(f.entryPath()));
    }

    void askingForASchemesHandler_data() {
        QTest::addColumn<QString>("script");
        QTest::addColumn<bool>("known");
        QTest::newRow("a handler") << "" << true;
        QTest::newRow("none") << "empty" << false;
        QTest::newRow("xdg-mime fails") << "fails" << false;
        QTest::newRow("no xdg-mime") << "missing" << false;
    }
    void askingForASchemesHandler() {
        QFETCH(QString, script);
        QFETCH(bool, known);
        SchemeFixture f;
        std::optional<QString> mime;
        if (script.isEmpty()) {
            f.answerQueryWith("browser.desktop");
        } else if (script == "missing") {
            mime = f.folder.filePath("no-such-program");
        } else if (script == "fails") {
            // An answer on standard output does not count when the program failed.
            mime = f.folder.filePath("failing-xdg-mime");
            QFile failing(*mime);
            QVERIFY(failing.open(QIODevice::WriteOnly));
            failing.write("#!/bin/sh\necho browser.desktop\nexit 3\n");
            failing.close();
            failing.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
        QCOMPARE(f.query("https", mime), std::optional<bool>(known));
        if (script.isEmpty())
            QCOMPARE(f.recordedCalls(), QStringList{"query default x-scheme-handler/https"});
    }

    void execLinesQuoteWhatTheyMust_data() {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("exec");
        QTest::newRow("plain") << "/usr/local/bin/tolvik"
                               << "Exec=/usr/local/bin/tolvik %u";
        QTest::newRow("space") << "/home/a b/tolvik"
                               << "Exec=\"/home/a b/tolvik\" %u";
        QTest::newRow("dollar and quote") << "/tmp/$x\"y/tolvik"
                                          << "Exec=\"/tmp/\\\\$x\\\\\"y/tolvik\" %u";
    }
    void execLinesQuoteWhatTheyMust() {
        QFETCH(QString, program);
        QFETCH(QString, exec);
        const QByteArray written = URLSchemeHandler::desktopEntry(program);
        const QString entry = QString::fromUtf8(written);
        QVERIFY2(entry.split('\n').contains(exec), qPrintable(entry));
        QVERIFY(entry.startsWith("[Desktop Entry]\n"));
        // Read back as the program it names, which is how an earlier entry is judged.
        QCOMPARE(URLSchemeHandler::entryProgram(written), program);
    }

    // Tolvik raises its soft descriptor limit at start (the MCP listener's
    // caps follow it); the programs it starts get the limit it was started
    // with, whether forked (a detached start, as xdg-open from the desktop
    // services) or cloned (xdg-mime here). Last: the limit stays raised.
    void childrenGetTheDescriptorLimitTolvikStartedWith() {
        rlimit limit{};
        QCOMPARE(::getrlimit(RLIMIT_NOFILE, &limit), 0);
        if (limit.rlim_max < 1024) QSKIP("the hard descriptor limit is below 1,024");
        rlimit started = limit;
        started.rlim_cur = 512;
        QCOMPARE(::setrlimit(RLIMIT_NOFILE, &started), 0);
        QCOMPARE(raiseDescriptorLimit(1024), std::size_t(1024));
        QCOMPARE(::getrlimit(RLIMIT_NOFILE, &limit), 0);
        QCOMPARE(limit.rlim_cur, rlim_t(1024));

        SchemeFixture f;
        QCOMPARE(f.query("tolvik"), std::optional<bool>(false));
        QCOMPARE(SchemeFixture::lines(f.limits), QStringList{"512"});
        const QString detached = f.folder.filePath("detached.txt");
        QVERIFY(QProcess::startDetached("sh", {"-c", "ulimit -n > '" + detached + "'"}));
        QVERIFY(QTest::qWaitFor([&] { return !SchemeFixture::lines(detached).isEmpty(); }, 10'000));
        QCOMPARE(SchemeFixture::lines(detached), QStringList{"512"});
    }
};

TOLVIK_QTEST_GUILESS_MAIN(PlatformSchemeHandlerTest)
#include "platform_scheme_handler_test.moc"
