// The stale-program guard: the version text of bundle information, and whether
// the information file on disk says the running program has been replaced.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <fstream>

#include <nlohmann/json.hpp>

#include "TolvikWidgets/Views/StaleProgramGuard.h"
#include "qtsupport/QtTestMain.h"

using namespace tolvik;

class WidgetGuardTest : public QObject {
    Q_OBJECT

private slots:
    void versionText_data();
    void versionText();
    void replacedVersionFromTheFileOnDisk_data();
    void replacedVersionFromTheFileOnDisk();
    void aRestartedProgramDoesNotRestartForTheSameVersionAgain();
    void theBuildTreeHoldsTheRunningVersion();
    void aReplacedProgramStartsAnewOnceAndKeepsRunning();
};

void WidgetGuardTest::versionText_data() {
    QTest::addColumn<QByteArray>("info");  // empty: no object at all
    QTest::addColumn<QString>("text");
    QTest::newRow("both values") << QByteArray(R"({"version":"1.4","build":"27"})") << "1.4 (27)";
    QTest::newRow("no information") << QByteArray() << "? (?)";
    QTest::newRow("build missing") << QByteArray(R"({"version":"1.4"})") << "1.4 (?)";
    QTest::newRow("version not a text") << QByteArray(R"({"version":1.4,"build":"27"})") << "? (27)";
    QTest::newRow("values taken as they stand")
        << QByteArray(R"({"version":" 1.4 ","build":""})") << " 1.4  ()";
    QTest::newRow("a list is no information") << QByteArray(R"(["1.4","27"])") << "? (?)";
}

void WidgetGuardTest::versionText() {
    QFETCH(QByteArray, info);
    QFETCH(QString, text);
    std::optional<nlohmann::json> object;
    if (!info.isEmpty()) object = nlohmann::json::parse(info.toStdString());
    QCOMPARE(QString::fromStdString(bundleVersionString(object)), text);
}

void WidgetGuardTest::replacedVersionFromTheFileOnDisk_data() {
    QTest::addColumn<QByteArray>("file");     // empty: no file
    QTest::addColumn<QString>("replacedBy");  // empty: not replaced
    QTest::newRow("same version") << QByteArray(R"({"version":"1.4","build":"27"})") << "";
    QTest::newRow("newer version") << QByteArray(R"({"version":"1.5","build":"31"})") << "1.5 (31)";
    QTest::newRow("only the build differs") << QByteArray(R"({"version":"1.4","build":"28"})") << "1.4 (28)";
    QTest::newRow("build missing on disk") << QByteArray(R"({"version":"1.4"})") << "1.4 (?)";
    QTest::newRow("file deleted") << QByteArray() << "";
    QTest::newRow("a list instead of an object") << QByteArray(R"(["1.5","31"])") << "";
    QTest::newRow("half-written file") << QByteArray(R"({"version":"1.5","bu)") << "";
    QTest::newRow("a NUL byte after the object")
        << QByteArray(R"({"version":"1.5","build":"31"})") + QByteArray("\0x", 2) << "";
}

void WidgetGuardTest::replacedVersionFromTheFileOnDisk() {
    QFETCH(QByteArray, file);
    QFETCH(QString, replacedBy);
    QTemporaryDir folder;
    const std::filesystem::path path = folder.filePath(QStringLiteral("tolvik-widget.json")).toStdString();
    if (!file.isEmpty()) std::ofstream(path) << file.toStdString();
    auto replaced = replacedVersion(path, "1.4 (27)");
    if (replacedBy.isEmpty())
        QCOMPARE(replaced, std::nullopt);
    else
        QCOMPARE(replaced, std::optional(replacedBy.toStdString()));
}

void WidgetGuardTest::aRestartedProgramDoesNotRestartForTheSameVersionAgain() {
    QVERIFY(shouldRestart("1.5 (31)", std::nullopt));
    // Started anew for 1.5 but still not running it: the binary on disk is the
    // old one, and restarting again would only loop.
    QVERIFY(!shouldRestart("1.5 (31)", std::string("1.5 (31)")));
    // A later update restarts again.
    QVERIFY(shouldRestart("1.6 (40)", std::string("1.5 (31)")));
}

void WidgetGuardTest::theBuildTreeHoldsTheRunningVersion() {
    // The test program lives in the build tree like the widget program, so the
    // information file beside it is this build's: nothing to restart for.
    QVERIFY(std::filesystem::exists(bundleInfoFile()));
    QCOMPARE(replacedVersion(bundleInfoFile(), runningBundleVersion()), std::nullopt);
    QVERIFY(runningBundleVersion().find('?') == std::string::npos);
}

void WidgetGuardTest::aReplacedProgramStartsAnewOnceAndKeepsRunning() {
    // An installed layout whose information file names a newer version than the
    // program: its first provider call restarts it from the binary on disk,
    // which (still this build) must then run on rather than restart in a loop.
    QTemporaryDir prefix;
    QVERIFY(QDir().mkpath(prefix.filePath(QStringLiteral("bin"))));
    QVERIFY(QDir().mkpath(prefix.filePath(QStringLiteral("share/tolvik"))));
    const QString program = prefix.filePath(QStringLiteral("bin/tolvik-widget"));
    QVERIFY(QFile::copy(QStringLiteral(TOLVIK_WIDGET_PROGRAM), program));
    std::ofstream(prefix.filePath(QStringLiteral("share/tolvik/tolvik-widget.json")).toStdString())
        << R"({"version":"9.9","build":"99"})";

    QProcess widget;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), prefix.filePath(QStringLiteral("data")));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), prefix.filePath(QStringLiteral("config")));
    environment.remove(QStringLiteral("TOLVIK_WIDGET_RESTARTED_FOR"));
    widget.setProcessEnvironment(environment);
    widget.start(program, {QStringLiteral("--preview"), QStringLiteral("--family"), QStringLiteral("small")});
    QVERIFY(widget.waitForStarted());
    const qint64 pid = widget.processId();

    // The restarted image carries the version it was started for in its
    // environment; the process id stays, as exec keeps it.
    auto restartedFor = [pid] {
        QFile environ(QStringLiteral("/proc/%1/environ").arg(pid));
        if (!environ.open(QIODevice::ReadOnly)) return QByteArray();
        for (const QByteArray& entry : environ.readAll().split('\0')) {
            if (entry.startsWith("TOLVIK_WIDGET_RESTARTED_FOR=")) return entry.mid(28);
        }
        return QByteArray();
    };
    QTRY_COMPARE_WITH_TIMEOUT(restartedFor(), QByteArray("9.9 (99)"), 20000);
    // And it keeps running, idle, instead of ending or restarting in a loop
    // (which would keep a core busy): CPU time over one second, once settled.
    auto cpuTicks = [pid] {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly)) return -1LL;
        const QByteArray text = stat.readAll();
        // Fields after the command name (which may hold spaces): utime is the 12th, stime the 13th.
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        return fields.size() > 12 ? fields[11].toLongLong() + fields[12].toLongLong() : -1LL;
    };
    // On a loaded machine the new image may still be starting during the
    // first second; a loop is never quiet for one.
    long long busiest = -1, quietest = -1;
    for (int second = 0; second < 6 && !(quietest >= 0 && quietest < 30); ++second) {
        const long long before = cpuTicks();
        QVERIFY(!widget.waitForFinished(1000));
        const long long after = cpuTicks();
        QVERIFY(before >= 0 && after >= before);
        busiest = std::max(busiest, after - before);
        quietest = quietest < 0 ? after - before : std::min(quietest, after - before);
    }
    QCOMPARE(widget.state(), QProcess::Running);
    QVERIFY2(quietest < 30, qPrintable(QStringLiteral("%1 to %2 ticks a second").arg(quietest).arg(busiest)));
    widget.kill();
    widget.waitForFinished();
    // Where the log goes to standard error (no journal), it tells of one restart.
    const QByteArray log = widget.readAllStandardError();
    QVERIFY(log.count("Replaced by 9.9 (99) while running") <= 1);
}

TOLVIK_QTEST_MAIN(WidgetGuardTest)
#include "widget_guard_test.moc"
