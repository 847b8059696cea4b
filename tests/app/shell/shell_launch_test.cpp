// The application delegate on the engine's fakes, in virtual time: the start
// task, the online switch from sleep, wake and network, ticks, the legacy and
// ordering settings, and whether this build can sign in.

#include <QCheckBox>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "DelegateFixture.h"
#include "Tolvik/Display/ServiceOrder.h"
#include "Tolvik/Panel/PopoverView.h"
#include "Tolvik/Panel/PopoverWindow.h"
#include "Tolvik/Platform/MCPListener.h"
#include "Tolvik/Platform/OAuthEndpoints.h"
#include "Tolvik/Settings/SettingsWindow.h"
#include "Tolvik/Shell/LaunchAtLoginQuestion.h"
#include "Tolvik/Shell/StatusItemController.h"
#include "qtsupport/QtTestMain.h"
#include "support/EngineSeed.h"

using namespace tolvik;
using namespace tolvik::testing;

class ShellLaunchTest : public QObject {
    Q_OBJECT

    QTemporaryDir home;

    // The first-launch question comes after launching returned; closes it.
    static void closeQuestion(Preferences& preferences) {
        QTRY_VERIFY(preferences.value("didAskLaunchAtLogin").toBool());
        for (QWidget* window : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(window)) box->close();
    }

private slots:
    void initTestCase() {
        qputenv("XDG_DATA_HOME", home.filePath("data").toUtf8());
        qputenv("XDG_CONFIG_HOME", home.filePath("config").toUtf8());
        qputenv("XDG_RUNTIME_DIR", home.filePath("runtime").toUtf8());
    }

    void launchingStartsTheEngineTheTimerAndTheQuestion() {
        DelegateFixture f;
        auto& app = f.delegate();
        auto held = f.http.hold("GET", accountsPageURL(1));
        app.applicationDidFinishLaunching();
        QCOMPARE(app.timer().interval(), 5000);
        QVERIFY(app.timer().isActive());

        // While the start waits for Cloudflare nothing reaches the widget.
        f.core.executor.runUntilIdle();
        QVERIFY(held->isWaiting());
        QVERIFY(!app.hasFinishedStarting());
        QVERIFY(!app.mcpListener().isStarted());
        QVERIFY(f.widgets->writes.empty());
        // The timer's ticks may come meanwhile; the engine lets them through.
        app.timerFired();
        f.core.executor.runUntilIdle();

        held->release();
        f.core.executor.runUntilIdle();
        QVERIFY(app.hasFinishedStarting());
        QVERIFY(app.mcpListener().isStarted());
        QVERIFY(!f.widgets->writes.empty());
        QCOMPARE(f.engine().accounts().size(), std::size_t(1));

        closeQuestion(f.preferences);
    }

    void theQuestionIsAskedOnceWithoutWaitingForTheAnswer() {
        Preferences preferences(home.filePath("ask.ini"));
        std::vector<bool> applied;
        QMessageBox* box = askToOpenAtLoginOnce(preferences, [&](bool on) { applied.push_back(on); });
        // Returned while the box is open: no modal loop runs inside the call.
        QVERIFY(box);
        QVERIFY(box->isVisible());
        QVERIFY(preferences.value("didAskLaunchAtLogin").toBool());
        // Asked, not answered for the user: the box starts unticked, and the
        // text speaks of this desktop's tray.
        QVERIFY(!box->checkBox()->isChecked());
        QCOMPARE(box->text(), QStringLiteral("Open Tolvik at login?"));
        QVERIFY(!box->informativeText().contains("menu bar"));
        QVERIFY(box->informativeText().contains("tray"));
        QVERIFY(applied.empty());
        box->buttons().constFirst()->click();
        QCOMPARE(applied, std::vector<bool>{false});

        QCOMPARE(askToOpenAtLoginOnce(preferences, [&](bool on) { applied.push_back(on); }), nullptr);
        preferences.remove("didAskLaunchAtLogin");
        box = askToOpenAtLoginOnce(preferences, [&](bool on) { applied.push_back(on); });
        QVERIFY(box);
        box->checkBox()->setChecked(true);
        box->buttons().constFirst()->click();
        QCOMPARE(applied, (std::vector<bool>{false, true}));
    }

    void launchingPutsTheIconUpAndTheRouterLeadsToIt() {
        DelegateFixture f;
        auto& app = f.delegate();
        QVERIFY(!app.statusItem());
        // A route before launching changes the tab but shows nothing.
        app.router().presentPopover();
        app.applicationDidFinishLaunching();
        StatusItemController* statusItem = app.statusItem();
        QVERIFY(statusItem);
        QVERIFY(!statusItem->popover().isShown());
        QVERIFY(statusItem->trayIcon().isVisible());

        app.router().presentPopover();
        QVERIFY(statusItem->popover().isShown());
        // The settings close the popover and open on the pane asked for.
        app.router().presentSettings(SettingsTab::integrations);
        QVERIFY(!statusItem->popover().isShown());
        QVERIFY(statusItem->settingsWindow());
        QVERIFY(statusItem->settingsWindow()->isVisible());
        QCOMPARE(statusItem->settingsWindow()->selection().tab(), SettingsTab::integrations);
        // A Build Log is never shown over the popover.
        app.router().presentPopover();
        app.router().presentBuildLog("b1", "a1/api");
        QVERIFY(!statusItem->popover().isShown());

        f.core.executor.runUntilIdle();
        closeQuestion(f.preferences);
    }

    void sleepWakeAndNetworkDriveTheOnlineSwitch() {
        DelegateFixture f;
        auto& app = f.delegate();
        f.start();

        // Launch without a usable network: offline, and timer ticks do nothing.
        QVERIFY(!f.tickedAfter([&] { app.networkPathChanged(false); }));
        QVERIFY(!f.engine().isOnline());
        QVERIFY(!f.tickedAfter([&] { app.timerFired(); }));
        // The network comes: online at once, with a tick that does not wait for the timer.
        QVERIFY(f.tickedAfter([&] { app.networkPathChanged(true); }));
        QVERIFY(f.engine().isOnline());

        // Sleep: what changed is saved first, then offline without a tick;
        // wake: online with a tick.
        seed(f.engine()).persisted().mutedWorkers.insert("a1/api");
        seed(f.engine()).persistedUnsaved() = true;
        QVERIFY(!f.tickedAfter([&] { app.setAwake(false); }));
        QCOMPARE(f.core.state->stored()->mutedWorkers, std::set<std::string>{"a1/api"});
        QVERIFY(!f.engine().isOnline());
        QVERIFY(f.tickedAfter([&] { app.setAwake(true); }));
        QVERIFY(f.engine().isOnline());

        // Waking while the network is gone keeps the engine offline.
        app.setAwake(false);
        app.networkPathChanged(false);
        QVERIFY(!f.tickedAfter([&] { app.setAwake(true); }));
        QVERIFY(!f.engine().isOnline());

        // One usable network to another: still online, no new online epoch, one more tick.
        QVERIFY(f.tickedAfter([&] { app.networkPathChanged(true); }));
        const int epoch = seed(f.engine()).onlineEpoch();
        QVERIFY(f.tickedAfter([&] { app.networkPathChanged(true); }));
        QCOMPARE(seed(f.engine()).onlineEpoch(), epoch);
    }

    void quittingSavesWhatChangedAndOnlyThat() {
        DelegateFixture f;
        auto& app = f.delegate();
        f.start();
        f.core.executor.runUntilIdle();
        const std::size_t saves = f.core.state->saveCount;
        app.prepareToQuit();
        QCOMPARE(f.core.state->saveCount, saves);

        seed(f.engine()).persisted().mutedWorkers.insert("a1/api");
        seed(f.engine()).persistedUnsaved() = true;
        app.prepareToQuit();
        QCOMPARE(f.core.state->saveCount, saves + 1);
        QCOMPARE(f.core.state->stored()->mutedWorkers, std::set<std::string>{"a1/api"});
        app.prepareToQuit();
        QCOMPARE(f.core.state->saveCount, saves + 1);
    }

    void legacyHiddenServicesMoveIntoTheEngineOnce_data() {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("kvHidden");
        QTest::addColumn<bool>("r2Hidden");
        QTest::newRow("kv, unknown, empty, r2") << "kv,queues,,r2" << true << true;
        QTest::newRow("spaces and capitals match nothing") << " kv,R2" << false << false;
        QTest::newRow("empty text") << "" << false << false;
    }
    void legacyHiddenServicesMoveIntoTheEngineOnce() {
        QFETCH(QString, stored);
        QFETCH(bool, kvHidden);
        QFETCH(bool, r2Hidden);
        DelegateFixture f;
        f.preferences.setValue("usageHiddenServices", stored);
        f.start();
        QCOMPARE(f.engine().hiddenServices().count(UsageService::kv) == 1, kvHidden);
        QCOMPARE(f.engine().hiddenServices().count(UsageService::r2) == 1, r2Hidden);
        QVERIFY(!f.preferences.contains("usageHiddenServices"));
        // The defaults stay as they were.
        QVERIFY(f.engine().hiddenServices().count(UsageService::stream));

        // The next launch finds nothing to move: what the user shows again stays shown.
        f.engine().setHidden(false, UsageService::r2);
        f.delegate().migrateLegacyHiddenServices();
        QVERIFY(!f.engine().hiddenServices().count(UsageService::r2));
    }

    void theServiceOrderFollowsTheStoredText() {
        DelegateFixture f;
        f.preferences.setValue("usageServiceOrder", "stream,workers");
        f.start();
        QCOMPARE(seed(f.engine()).serviceOrder(), parseServiceOrder("stream,workers"));
        f.preferences.setValue("usageServiceOrder", "d1");
        QCOMPARE(seed(f.engine()).serviceOrder(), parseServiceOrder("d1"));
        // The published widget data follows too.
        QCOMPARE(f.widgets->writes.back().data->serviceOrder, parseServiceOrder("d1"));
    }

    // Signing in needs a client id Cloudflare issued; the build's placeholder
    // only works against a local stand-in, which takes any.
    void signInNeedsAnIssuedClientID_data() {
        QTest::addColumn<QString>("clientID");
        QTest::addColumn<QString>("oauthBase");
        QTest::addColumn<bool>("canSignIn");
        const QString placeholder(32, QLatin1Char('0'));
        QTest::newRow("placeholder") << placeholder << "" << false;
        QTest::newRow("empty") << ""
                               << "" << false;
        QTest::newRow("issued") << "3f2a9c0d4b5e6f708192a3b4c5d6e7f8"
                                << "" << true;
        QTest::newRow("placeholder against a stand-in") << placeholder << "http://127.0.0.1:8787" << true;
        QTest::newRow("stand-in that is no loopback") << placeholder << "http://example.com" << false;
    }
    void signInNeedsAnIssuedClientID() {
        QFETCH(QString, clientID);
        QFETCH(QString, oauthBase);
        QFETCH(bool, canSignIn);
        const QByteArray saved = qgetenv("TOLVIK_OAUTH_BASE");
        qputenv("TOLVIK_OAUTH_BASE", oauthBase.toUtf8());
        OAuthConfiguration configuration = OAuthConfiguration::tolvik();
        configuration.clientID = clientID.toStdString();
        const bool result = tolvik::canSignIn(configuration);
        qputenv("TOLVIK_OAUTH_BASE", saved);
        QCOMPARE(result, canSignIn);
    }

    void aBuildWithoutAClientIDSaysSoToTheViews() {
        qunsetenv("TOLVIK_OAUTH_BASE");
        DelegateFixture f;  // the engine signs in with the build's placeholder id
        QVERIFY(!f.delegate().signIn().unavailableReason().isEmpty());
        QVERIFY(f.delegate().signIn().unavailableReason().contains("TOLVIK_OAUTH_CLIENT_ID"));
        QVERIFY(!f.delegate().signIn().startSignIn(f.delegate().viewContext(),
                                                   [](const QUrl&) { QFAIL("opened a page"); }));
    }
};

TOLVIK_QTEST_MAIN(ShellLaunchTest)
#include "shell_launch_test.moc"
