/*
 * Drives a PopoverRouter and checks the tab and highlight it holds, the signals it emits and the
 * actions it calls. Routing tests seed an AppFixture, install an ActionLog in the router, pass a
 * notification target to open() together with the engine, then read the outcome from the log, the
 * router and the engine's current account. The seed has to come before open(), because the route
 * depends on the Builds and accounts the engine already knows. The last tests look up a Worker's
 * latest activity in the same seeded state.
 */
#include <QSignalSpy>
#include <QTest>

#include "PanelSeeds.h"
#include "Tolvik/Common/PopoverRouter.h"
#include "TolvikCore/Cloudflare/NotificationTarget.h"
#include "qtsupport/AppFixture.h"
#include "qtsupport/QtTestMain.h"

using namespace tolvik;
using namespace tolvik::testing;

namespace {

// What the router's installed actions were asked to do.
struct ActionLog {
    int popovers = 0;
    std::vector<std::optional<SettingsTab>> settings;
    // Build id first, then the Worker as "account/worker", in the order the action receives them:
    // {"b-fail", "a2/api"}.
    std::vector<std::pair<std::string, std::string>> buildLogs;

    // The actions capture this, so the log must stay at the same address and outlive every call
    // the router makes to them; a copied or moved log would not receive the calls.
    void install(PopoverRouter& router) {
        router.setPresentPopover([this] { ++popovers; });
        router.setPresentSettings([this](std::optional<SettingsTab> tab) { settings.push_back(tab); });
        router.setPresentBuildLog([this](const std::string& build, const std::string& worker) {
            buildLogs.emplace_back(build, worker);
        });
    }
};

// Account a1 (current) and a2; Worker "api" of a2 with a failed Build b-fail
// (newest), a succeeded Build b-ok and a Deployment d1; Worker "idle" of a2
// without history.
void seedRoutingState(AppFixture& app) {
    seedSignedInUserWithTwoAccounts(app.core);
    // Times are taken relative to the app's own clock, so the history lies 10, 20 and 30 before
    // its present.
    const Date t = app.core.clock->now();
    // Only a2 gets Workers. The lookup row for an account without a workers entry depends on a1
    // being left out here.
    seedWorkers(app.core, "a2",
                {seededWorker(
                     "a2", "api",
                     {seededBuild("b-fail", Build::Status::failed, t - 10),
                      seededBuild("b-ok", Build::Status::succeeded, t - 20), seededDeployment("d1", t - 30)}),
                 seededWorker("a2", "idle")});
}

}  // namespace

// A slot ending in _data supplies the rows for the slot of the same name, which runs once per row.
// Each test builds its own router, and its own app where it needs one, so no state carries over.
class PanelRouterTest : public QObject {
    Q_OBJECT
private slots:
    void newRouterShowsUsageWithoutHighlightAndIgnoresCallsBeforeActionsAreInstalled() {
        PopoverRouter router;
        QCOMPARE(router.tab(), PopoverTab::usage);
        QVERIFY(!router.highlight());
        // Nothing installed yet: the calls do nothing (and do not throw).
        router.presentPopover();
        router.presentSettings(SettingsTab::users);
        router.presentBuildLog("b", "a/w");
        // An empty action installed later also does nothing.
        router.setPresentPopover({});
        // The setter has run by now but holds nothing callable, so the router must test the action
        // itself before calling it.
        router.presentPopover();
    }

    // A repeated highlight has to be told again so that a listener can react to the same entry
    // twice; a repeated tab leaves nothing to update.
    void tabTellsOnlyRealChangesWhileHighlightAlwaysTells() {
        PopoverRouter router;
        QSignalSpy tabs(&router, &PopoverRouter::tabChanged);
        QSignalSpy highlights(&router, &PopoverRouter::highlightChanged);
        // Usage is the tab a new router starts on, so this is no change.
        router.setTab(PopoverTab::usage);
        QCOMPARE(tabs.count(), 0);
        router.setTab(PopoverTab::deployments);
        router.setTab(PopoverTab::deployments);
        QCOMPARE(tabs.count(), 1);
        QCOMPARE(tabs.at(0).at(0).value<PopoverTab>(), PopoverTab::deployments);

        const ActivityHighlight pair{"a/w", "build-1"};
        router.setHighlight(pair);
        router.setHighlight(pair);
        router.setHighlight(std::nullopt);
        router.setHighlight(std::nullopt);
        // Two of the four calls repeat the value already set, one a pair and one an empty
        // highlight, and all four are told.
        QCOMPARE(highlights.count(), 4);
    }

    void tabRawValues_data() {
        QTest::addColumn<QString>("raw");
        QTest::addColumn<int>("tab");  // -1: none
        QTest::newRow("usage") << "usage" << int(PopoverTab::usage);
        QTest::newRow("deployments") << "deployments" << int(PopoverTab::deployments);
        QTest::newRow("capitalised") << "Usage" << -1;
        QTest::newRow("empty") << "" << -1;
        QTest::newRow("other") << "builds" << -1;
    }
    void tabRawValues() {
        QFETCH(QString, raw);
        QFETCH(int, tab);
        const auto parsed = popoverTabFromRawValue(raw.toStdString());
        QCOMPARE(parsed ? int(*parsed) : -1, tab);
        // A parsed tab must turn back into the same text. Reading through data() without a length
        // needs the raw value to end in a null character.
        if (parsed) QCOMPARE(QString::fromUtf8(rawValue(*parsed).data()), raw);
    }

    // Each target from a notification, with the state before and what must follow.
    void openRoutesNotificationTargets_data() {
        // Each row must stream its values in this column order and with these types, hence the
        // int() around the tabs.
        QTest::addColumn<QString>("targetJson");
        QTest::addColumn<QString>("expectedBuildLog");  // "build|worker" or empty
        QTest::addColumn<QString>("expectedAccount");
        QTest::addColumn<int>("expectedTab");
        QTest::addColumn<QString>("expectedHighlight");  // "worker|activity", "keep" or "none"
        QTest::addColumn<int>("expectedPopovers");

        // The log receives "b-fail", the activity id without its "build-" prefix. The account
        // stays a1 and no popover opens.
        QTest::newRow("failed build opens its log only")
            << R"({"activity":{"accountID":"a2","workerName":"api","activityID":"build-b-fail"}})"
            << "b-fail|a2/api"
            << "a1" << int(PopoverTab::usage) << "keep" << 0;
        QTest::newRow("succeeded build is highlighted")
            << R"({"activity":{"accountID":"a2","workerName":"api","activityID":"build-b-ok"}})"
            << ""
            << "a2" << int(PopoverTab::deployments) << "a2/api|build-b-ok" << 1;
        // The engine has no b-new, so it cannot be known to have failed and no log is opened.
        QTest::newRow("unknown build falls back to the highlight")
            << R"({"activity":{"accountID":"a2","workerName":"api","activityID":"build-b-new"}})"
            << ""
            << "a2" << int(PopoverTab::deployments) << "a2/api|build-b-new" << 1;
        // b-fail exists, but under "api"; the Build is looked up within the named Worker, so the
        // same id under "gone" finds nothing.
        QTest::newRow("build of an unknown worker falls back to the highlight")
            << R"({"activity":{"accountID":"a2","workerName":"gone","activityID":"build-b-fail"}})"
            << ""
            << "a2" << int(PopoverTab::deployments) << "a2/gone|build-b-fail" << 1;
        QTest::newRow("deployment is highlighted")
            << R"({"activity":{"accountID":"a2","workerName":"api","activityID":"deployment-d1"}})"
            << ""
            << "a2" << int(PopoverTab::deployments) << "a2/api|deployment-d1" << 1;
        // A deployment id that happens to equal a failed Build's id is no Build.
        QTest::newRow("deployment named like a failed build")
            << R"({"activity":{"accountID":"a2","workerName":"api","activityID":"deployment-b-fail"}})"
            << ""
            << "a2" << int(PopoverTab::deployments) << "a2/api|deployment-b-fail" << 1;
        // The highlight "zz/api" is built from the target's own names, not from what the engine
        // knows.
        QTest::newRow("unknown account keeps the current one but still routes")
            << R"({"activity":{"accountID":"zz","workerName":"api","activityID":"deployment-d1"}})"
            << ""
            << "a1" << int(PopoverTab::deployments) << "zz/api|deployment-d1" << 1;
        QTest::newRow("usage selects the account and leaves the highlight")
            << R"({"usage":{"accountID":"a2"}})"
            << ""
            << "a2" << int(PopoverTab::usage) << "keep" << 1;
        QTest::newRow("user only shows the popover") << R"({"user":{"userID":"u1"}})"
                                                     << ""
                                                     << "a1" << int(PopoverTab::deployments) << "keep" << 1;
    }
    void openRoutesNotificationTargets() {
        QFETCH(QString, targetJson);
        QFETCH(QString, expectedBuildLog);
        QFETCH(QString, expectedAccount);
        QFETCH(int, expectedTab);
        QFETCH(QString, expectedHighlight);
        QFETCH(int, expectedPopovers);

        AppFixture app;
        seedRoutingState(app);
        PopoverRouter router;
        ActionLog log;
        log.install(router);
        // A state from an earlier route, so "keep" is visible. The user target
        // starts on Deployments to show that it changes no tab.
        const ActivityHighlight earlier{"a1/old", "deployment-old"};
        router.setHighlight(earlier);
        // The tag is compared as a QByteArray because two plain char pointers would compare
        // addresses. The text must match the row's name exactly: after a rename the tab would stay
        // on Usage and the row would fail.
        if (QTest::currentDataTag() == QByteArray("user only shows the popover"))
            router.setTab(PopoverTab::deployments);

        // The target is decoded from JSON, so each row exercises the decoding as well as the
        // routing.
        router.open(Json::parse(targetJson.toStdString()).get<NotificationTarget>(), app.engine());

        if (expectedBuildLog.isEmpty()) {
            QVERIFY(log.buildLogs.empty());
        } else {
            // A failed QCOMPARE leaves the test function, so the first entry is read only when it
            // exists.
            QCOMPARE(int(log.buildLogs.size()), 1);
            const auto parts = expectedBuildLog.split('|');
            QCOMPARE(QString::fromStdString(log.buildLogs[0].first), parts[0]);
            QCOMPARE(QString::fromStdString(log.buildLogs[0].second), parts[1]);
        }
        QCOMPARE(QString::fromStdString(app.engine().currentAccountID().value_or("")), expectedAccount);
        QCOMPARE(int(router.tab()), expectedTab);
        if (expectedHighlight == "keep") {
            QCOMPARE(router.highlight(), std::optional(earlier));
        } else {
            // "a2/api|build-b-ok" splits into Worker "a2/api" and activity "build-b-ok".
            const auto parts = expectedHighlight.split('|');
            QCOMPARE(router.highlight(),
                     std::optional(ActivityHighlight{parts[0].toStdString(), parts[1].toStdString()}));
        }
        QCOMPARE(log.popovers, expectedPopovers);
        QVERIFY(log.settings.empty());
    }

    void openOnTheDeploymentsTabAlreadyStillTellsTheHighlight() {
        AppFixture app;
        seedRoutingState(app);
        PopoverRouter router;
        router.setTab(PopoverTab::deployments);
        // The spies are attached after the tab is set, so that first change is not counted.
        QSignalSpy tabs(&router, &PopoverRouter::tabChanged);
        QSignalSpy highlights(&router, &PopoverRouter::highlightChanged);
        const auto target = NotificationTarget::activity("a2", "api", "deployment-d1");
        router.open(target, app.engine());
        router.open(target, app.engine());
        QCOMPARE(tabs.count(), 0);
        // Opening the same target twice tells its highlight twice, although neither the tab nor
        // the pair changes the second time.
        QCOMPARE(highlights.count(), 2);
    }

    void findLatestActivityHighlight_data() {
        QTest::addColumn<QString>("account");
        QTest::addColumn<QString>("worker");
        QTest::addColumn<QString>("expected");  // "worker|activity" or empty
        // b-fail is 10 old, b-ok 20 and d1 30, so b-fail wins, and its id comes back with the
        // "build-" prefix.
        QTest::newRow("newest activity of the worker") << "a2"
                                                       << "api"
                                                       << "a2/api|build-b-fail";
        QTest::newRow("worker without history") << "idle"
                                                << ""
                                                << "";
        // The Worker is known but has no activity to point at, so the result is empty rather than
        // a highlight without an activity.
        QTest::newRow("empty history") << "a2"
                                       << "idle"
                                       << "";
        QTest::newRow("unknown worker") << "a2"
                                        << "nope"
                                        << "";
        // a1 is a known account, but no Workers were seeded for it; the lookup must cope with the
        // missing entry.
        QTest::newRow("account without workers entry") << "a1"
                                                       << "api"
                                                       << "";
        QTest::newRow("name compared exactly") << "a2"
                                               << "API"
                                               << "";
    }
    void findLatestActivityHighlight() {
        QFETCH(QString, account);
        QFETCH(QString, worker);
        QFETCH(QString, expected);
        AppFixture app;
        seedRoutingState(app);
        // The lookup is static and reads only the engine, so no router is needed.
        const auto found = PopoverRouter::findLatestActivityHighlight(account.toStdString(),
                                                                      worker.toStdString(), app.engine());
        if (expected.isEmpty()) {
            QVERIFY(!found);
        } else {
            const auto parts = expected.split('|');
            QCOMPARE(found, std::optional(ActivityHighlight{parts[0].toStdString(), parts[1].toStdString()}));
        }
    }
};

// The class is declared in a .cpp, so its moc output has to be included here, after the
// declaration, for its slots to be found.
TOLVIK_QTEST_MAIN(PanelRouterTest)
#include "panel_router_test.moc"
