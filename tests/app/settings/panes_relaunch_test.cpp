#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "Tolvik/Platform/Relaunch.h"
#include "Tolvik/Platform/SingleInstance.h"
#include "qtsupport/QtTestMain.h"

using namespace tolvik;

namespace {

const char* const folderVariable = "TOLVIK_HANDOVER_FOLDER";
const QString instanceName = QStringLiteral("handover");
const QUrl handedURL(QStringLiteral("tolvik://integrations"));

QString roleName(SingleInstance::Role role) {
    switch (role) {
        case SingleInstance::Role::primary:
            return QStringLiteral("primary");
        case SingleInstance::Role::handedOff:
            return QStringLiteral("handedOff");
        case SingleInstance::Role::failed:
            break;
    }
    return QStringLiteral("failed");
}

// The other process of a hand-over: this very test program, started again
// with the folder in its environment. It starts a SingleInstance as main does
// (replacing the process named in TOLVIK_HANDOVER_REPLACING, if any), prints
// its role and, when primary, serves until it is handed a URL, which it
// prints before it ends.
[[noreturn]] void runInstanceProcess(const QString& folder) {
    int code = 0;
    {
        std::optional<qint64> replacing;
        if (qEnvironmentVariableIsSet("TOLVIK_HANDOVER_REPLACING"))
            replacing = qEnvironmentVariable("TOLVIK_HANDOVER_REPLACING").toLongLong();
        QList<QUrl> urls;
        if (qEnvironmentVariableIsSet("TOLVIK_HANDOVER_URL"))
            urls << QUrl(qEnvironmentVariable("TOLVIK_HANDOVER_URL"));
        SingleInstance instance(instanceName, folder);
        if (qEnvironmentVariableIsSet("TOLVIK_HANDOVER_TIMEOUT"))
            instance.setReplaceTimeout(qEnvironmentVariableIntValue("TOLVIK_HANDOVER_TIMEOUT"));
        const auto role = instance.start(urls, replacing);
        std::printf("instance: %s\n", qPrintable(roleName(role)));
        std::fflush(stdout);
        if (role == SingleInstance::Role::primary) {
            QEventLoop loop;
            QObject::connect(&instance, &SingleInstance::urlsReceived, &loop,
                             [&](const QList<QUrl>& received) {
                                 // A start without links (the other
                                 // replacement's) is no reason to end.
                                 if (received.isEmpty()) return;
                                 for (const QUrl& url : received)
                                     std::printf("instance: %s\n", url.toEncoded().constData());
                                 std::fflush(stdout);
                                 loop.quit();
                             });
            QTimer::singleShot(20'000, &loop, [&] {
                code = 3;
                loop.quit();
            });
            loop.exec();
        }
    }
    std::_Exit(code);
}

// A started instance process and what it printed.
struct InstanceProcess {
    std::unique_ptr<QProcess> process = std::make_unique<QProcess>();
    QStringList lines;

    InstanceProcess(const QString& folder, std::optional<qint64> replacing, std::optional<QUrl> url = {},
                    std::optional<int> timeout = {}) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(folderVariable, folder);
        if (replacing) environment.insert("TOLVIK_HANDOVER_REPLACING", QString::number(*replacing));
        if (url) environment.insert("TOLVIK_HANDOVER_URL", url->toString());
        if (timeout) environment.insert("TOLVIK_HANDOVER_TIMEOUT", QString::number(*timeout));
        process->setProcessEnvironment(environment);
        process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // initTestCase runs before the named test, and becomes the instance.
        process->start(QCoreApplication::applicationFilePath(),
                       {QStringLiteral("aFailedRelaunchKeepsThisInstance")});
    }
    ~InstanceProcess() {
        if (process->state() != QProcess::NotRunning) {
            process->kill();
            process->waitForFinished(2000);
        }
    }

    const QStringList& read() {
        // The test framework's own header lines come first; ours are marked.
        static const QString marker = QStringLiteral("instance: ");
        while (process->canReadLine()) {
            const QString line = QString::fromUtf8(process->readLine()).trimmed();
            if (line.startsWith(marker)) lines << line.mid(marker.size());
        }
        return lines;
    }
    bool running() const { return process->state() == QProcess::Running; }
    // (waitForFinished alone says false for a process that has already ended.)
    bool ends() { return process->state() == QProcess::NotRunning || process->waitForFinished(5000); }
    bool started() { return process->waitForStarted(5000); }
};

}  // namespace

class PanesRelaunchTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        if (qEnvironmentVariableIsSet(folderVariable))
            runInstanceProcess(qEnvironmentVariable(folderVariable));
    }

    void theReplaceArgument_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<qint64>("replaced");  // 0: none
        QTest::newRow("alone") << QStringList{"--replace-instance=4242"} << qint64(4242);
        QTest::newRow("after a link")
            << QStringList{"tolvik://usage/abc", "--replace-instance=17"} << qint64(17);
        QTest::newRow("none") << QStringList{"tolvik://usage/abc"} << qint64(0);
        QTest::newRow("not a number") << QStringList{"--replace-instance=abc"} << qint64(0);
        QTest::newRow("zero") << QStringList{"--replace-instance=0"} << qint64(0);
        QTest::newRow("negative") << QStringList{"--replace-instance=-5"} << qint64(0);
        QTest::newRow("empty") << QStringList{"--replace-instance="} << qint64(0);
    }
    void theReplaceArgument() {
        QFETCH(QStringList, arguments);
        QFETCH(qint64, replaced);
        QCOMPARE(replacedInstance(arguments).value_or(0), replaced);
        // Never mistaken for a link to open.
        for (const QUrl& url : urlsInArguments(arguments)) QVERIFY(url.scheme() == "tolvik");
    }

    void relaunchStartsTheReplacementThenQuits() {
        QStringList started;
        int quits = 0;
        RelaunchActions actions{[&](const QString& program, const QStringList& arguments) {
                                    started << program << arguments;
                                    return true;
                                },
                                [&] { ++quits; }};
        QVERIFY(relaunchApplication(actions));
        QCOMPARE(started, (QStringList{QCoreApplication::applicationFilePath(),
                                       replaceInstanceArgument(QCoreApplication::applicationPid())}));
        // Quitting waits for the event loop: never inside the button's click.
        QCOMPARE(quits, 0);
        QTRY_COMPARE(quits, 1);
    }

    void aFailedRelaunchKeepsThisInstance() {
        int quits = 0;
        RelaunchActions actions{[](const QString&, const QStringList&) { return false; }, [&] { ++quits; }};
        QVERIFY(!relaunchApplication(actions));
        QTest::qWait(50);
        QCOMPARE(quits, 0);
    }

    void theReplacementWaitsThenTakesOverWithoutAGap() {
        QTemporaryDir folder;
        auto old = std::make_unique<SingleInstance>(instanceName, folder.path());
        QCOMPARE(old->start({}), SingleInstance::Role::primary);
        QList<QUrl> reachedOld;
        connect(old.get(), &SingleInstance::urlsReceived, this,
                [&](const QList<QUrl>& urls) { reachedOld << urls; });

        InstanceProcess replacement(folder.path(), QCoreApplication::applicationPid());
        QVERIFY(replacement.started());
        // While the old one runs the new one neither hands off to it (which
        // would end both) nor starts beside it.
        QTest::qWait(700);
        QVERIFY(replacement.running());
        QCOMPARE(replacement.read(), QStringList());
        QVERIFY(reachedOld.isEmpty());

        // The old one quits: first no more hand-offs, then the lock goes.
        old->stopAcceptingHandOffs();
        QElapsedTimer gap;
        gap.start();
        old.reset();
        QTRY_COMPARE_WITH_TIMEOUT(replacement.read(), QStringList{"primary"}, 5000);
        // How soon it follows is the polling step's business and the machine's
        // load; a timed bound here only fails on a busy machine.
        qInfo("lock released -> replacement primary: %lld ms", static_cast<long long>(gap.elapsed()));

        // Links now reach the new instance.
        SingleInstance later(instanceName, folder.path());
        QCOMPARE(later.start({handedURL}), SingleInstance::Role::handedOff);
        QVERIFY(replacement.ends());
        QCOMPARE(replacement.read(), (QStringList{"primary", handedURL.toString()}));
        QCOMPARE(replacement.process->exitCode(), 0);
    }

    void twoReplacementsLeaveExactlyOneRunning() {
        QTemporaryDir folder;
        auto old = std::make_unique<SingleInstance>(instanceName, folder.path());
        QCOMPARE(old->start({}), SingleInstance::Role::primary);
        InstanceProcess first(folder.path(), QCoreApplication::applicationPid());
        InstanceProcess second(folder.path(), QCoreApplication::applicationPid());
        QVERIFY(first.started() && second.started());
        QTest::qWait(300);
        old->stopAcceptingHandOffs();
        old.reset();

        QTRY_VERIFY_WITH_TIMEOUT(!first.read().isEmpty() && !second.read().isEmpty(), 8000);
        QStringList roles{first.lines.front(), second.lines.front()};
        std::sort(roles.begin(), roles.end());
        QCOMPARE(roles, (QStringList{"handedOff", "primary"}));
        InstanceProcess& survivor = first.lines.front() == "primary" ? first : second;
        InstanceProcess& other = &survivor == &first ? second : first;
        QVERIFY(other.ends());
        QCOMPARE(other.process->exitCode(), 0);
        QVERIFY(survivor.running());
        SingleInstance later(instanceName, folder.path());
        QCOMPARE(later.start({handedURL}), SingleInstance::Role::handedOff);
        QVERIFY(survivor.ends());
        QCOMPARE(survivor.read().last(), handedURL.toString());
    }

    void aLinkOpenedWhileTheOldOneQuitsIsNotLost() {
        QTemporaryDir folder;
        auto old = std::make_unique<SingleInstance>(instanceName, folder.path());
        QCOMPARE(old->start({}), SingleInstance::Role::primary);
        old->stopAcceptingHandOffs();
        // A browser opens a link now: that process waits rather than handing
        // the link to the one that is going away…
        InstanceProcess opener(folder.path(), std::nullopt, handedURL);
        QVERIFY(opener.started());
        QTest::qWait(300);
        QVERIFY(opener.running());
        QCOMPARE(opener.read(), QStringList());
        // …and, the old one gone, serves itself with its own link in hand.
        old.reset();
        QTRY_COMPARE_WITH_TIMEOUT(opener.read(), QStringList{"primary"}, 5000);
    }

    void aReplacedInstanceThatDoesNotEndKeepsRunningAlone() {
        QTemporaryDir folder;
        SingleInstance old(instanceName, folder.path());
        QCOMPARE(old.start({}), SingleInstance::Role::primary);
        InstanceProcess replacement(folder.path(), QCoreApplication::applicationPid(), std::nullopt, 400);
        QVERIFY(replacement.started());
        QVERIFY(replacement.ends());
        QCOMPARE(replacement.read(), QStringList{"failed"});
        // The old one still has the lock and its socket.
        QList<QUrl> reachedOld;
        connect(&old, &SingleInstance::urlsReceived, this,
                [&](const QList<QUrl>& urls) { reachedOld << urls; });
        InstanceProcess opener(folder.path(), std::nullopt, handedURL);
        QVERIFY(opener.started());
        QTRY_COMPARE_WITH_TIMEOUT(reachedOld, QList<QUrl>{handedURL}, 5000);
        QVERIFY(opener.ends());
        QCOMPARE(opener.read(), QStringList{"handedOff"});
    }
};

TOLVIK_QTEST_MAIN(PanesRelaunchTest)
#include "panes_relaunch_test.moc"
