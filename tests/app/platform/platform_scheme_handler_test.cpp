// Registering the running program for the application's links when the
// desktop knows no handler, and asking whether a scheme has one: against a
// stand-in for xdg-mime that answers the query from a file and records what it
// was asked.
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "Tolvik/Platform/URLSchemeHandler.h"
#include "qtsupport/QtTestMain.h"

using namespace tolvik;

namespace {

struct SchemeFixture {
    QTemporaryDir folder;
    QString dataHome = folder.filePath("data");
    QString xdgMime = folder.filePath("xdg-mime");
    QString calls = folder.filePath("calls.txt");
    QString answer = folder.filePath("answer.txt");

    SchemeFixture() {
        qputenv("XDG_DATA_HOME", dataHome.toUtf8());
        qputenv("XDG_DATA_DIRS", folder.filePath("system").toUtf8());
        QFile script(xdgMime);
        script.open(QIODevice::WriteOnly);
        script.write(QStringLiteral("#!/bin/sh\n"
                                    "echo \"$*\" >> '%1'\n"
                                    "if [ \"$1\" = query ]; then cat '%2' 2>/dev/null; fi\n")
                         .arg(calls, answer)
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

    void aHandlerTheDesktopKnowsIsLeftAlone() {
        SchemeFixture f;
        QDir().mkpath(f.folder.filePath("system/applications"));
        QFile installed(f.folder.filePath("system/applications/app.tolvik.Tolvik.desktop"));
        QVERIFY(installed.open(QIODevice::WriteOnly));
        installed.write("[Desktop Entry]\nExec=tolvik %u\n");
        installed.close();
        f.answerQueryWith("app.tolvik.Tolvik.desktop");
        QCOMPARE(f.check(), std::optional<bool>(false));
        QCOMPARE(f.recordedCalls(), QStringList{"query default x-scheme-handler/tolvik"});
        QVERIFY(!QFile::exists(f.entryPath()));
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
        const QString entry = QString::fromUtf8(URLSchemeHandler::desktopEntry(program));
        QVERIFY2(entry.split('\n').contains(exec), qPrintable(entry));
        QVERIFY(entry.startsWith("[Desktop Entry]\n"));
    }
};

TOLVIK_QTEST_GUILESS_MAIN(PlatformSchemeHandlerTest)
#include "platform_scheme_handler_test.moc"
