// The widget program started from a terminal without a display: help and
// mistyped options are answered, anything else ends with one clear line
// instead of Qt's abort.
#include <QProcess>
#include <QTest>

#include "qtsupport/QtTestMain.h"

// Runs the built widget program as a child process once per table row and checks how it ended,
// then both output streams. The data function supplies the arguments and expected results, and the
// test function starts a new process for each row. An empty expected string means that the stream
// must stay empty, not that it goes unchecked.
class WidgetProgramTest : public QObject {
    Q_OBJECT

private slots:
    void withoutADisplay_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("stdoutHas");   // empty: nothing on stdout
        QTest::addColumn<QString>("stderrLine");  // the one line expected, or empty
        const QString noDisplay = QStringLiteral(
            "tolvik-widget: no graphical display (neither DISPLAY nor WAYLAND_DISPLAY is set)");
        QTest::newRow("help") << QStringList{"--help"} << 0 << "--family <family>"
                              << "";
        QTest::newRow("short help") << QStringList{"-h"} << 0 << "--preview"
                                    << "";
        QTest::newRow("plain start") << QStringList{} << 1 << "" << noDisplay;
        QTest::newRow("preview") << QStringList{"--preview", "--family", "small"} << 1 << "" << noDisplay;
        QTest::newRow("unknown option") << QStringList{"--colour"} << 1 << ""
                                        << "tolvik-widget: Unknown option 'colour'.";
    }
    void withoutADisplay() {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QString, stdoutHas);
        QFETCH(QString, stderrLine);
        QProcess program;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // QT_QPA_PLATFORM goes too: a value such as offscreen, inherited from the test run, would
        // let the program start without a display.
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) environment.remove(name);
        program.setProcessEnvironment(environment);
        program.start(QStringLiteral(TOLVIK_WIDGET_PROGRAM), arguments);
        QVERIFY(program.waitForFinished(20'000));
        // An abort inside Qt counts as a crash and stops the row here; the exit code means
        // something only after a normal exit.
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), exitCode);
        const QString out = QString::fromUtf8(program.readAllStandardOutput());
        const QString err = QString::fromUtf8(program.readAllStandardError());
        if (stdoutHas.isEmpty())
            QVERIFY2(out.isEmpty(), qPrintable(out));
        else
            QVERIFY2(out.contains(stdoutHas), qPrintable(out));
        // Trimming drops the final newline, but a second line of output would still fail the
        // comparison.
        if (stderrLine.isEmpty())
            QVERIFY2(err.isEmpty(), qPrintable(err));
        else
            QCOMPARE(err.trimmed(), stderrLine);
    }
};

TOLVIK_QTEST_GUILESS_MAIN(WidgetProgramTest)
#include "widget_program_test.moc"
