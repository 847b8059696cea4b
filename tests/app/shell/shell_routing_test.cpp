// Opened URLs and notification answers, routed by the delegate: links of our
// scheme in their order before any sign-in of the same delivery, and each
// notification button or click to where it leads.

#include <QTest>

#include "DelegateFixture.h"
#include "Tolvik/BuildLog/BuildLogWindows.h"
#include "Tolvik/Panel/PopoverLifecycle.h"
#include "Tolvik/Platform/UserNotificationSink.h"
#include "core/buildlog/BuildLogTestSupport.h"
#include "qtsupport/QtTestMain.h"
#include "support/EngineSeed.h"
#include "support/UsageItemSeeds.h"

using namespace tolvik;
using namespace tolvik::testing;

namespace {

// Feeds links and notification responses to the delegate and checks where they lead.
// RoutingFixture replaces the router's three present actions and the URL opener with recorders, so
// the tests using it read a log where windows and a browser would open. They send input through
// open, respond or openedAgain, then look at the router's tab and highlight, the engine's current
// account and that log. The log grows over a test, so later checks list the earlier entries too.
// The last test uses the plain DelegateFixture, because it needs real Build Log windows.
Build build(std::string id, Build::Status status) {
    Build result;
    result.id = std::move(id);
    result.status = status;
    result.createdOn = Date(790'000'000);
    return result;
}

// What the router's three actions were asked to do, in order.
struct Presented {
    QStringList log;
    // The callbacks keep a pointer to this object, so it must stay where it is for as long as the
    // router may call them.
    void install(PopoverRouter& router) {
        router.setPresentPopover([this] { log << "popover"; });
        router.setPresentSettings([this](std::optional<SettingsTab> tab) {
            // An empty tab is unequal to integrations and is logged as plain "settings".
            log << (tab == SettingsTab::integrations ? "settings:integrations" : "settings");
        });
        router.setPresentBuildLog([this](const std::string& buildID, const std::string& workerID) {
            log << QString::fromStdString("buildlog:" + buildID + "@" + workerID);
        });
    }
};

// Two accounts; account a1's Worker "api" has a failed Build b-bad (newest)
// and a succeeded Build b-ok.
struct RoutingFixture : DelegateFixture {
    Presented presented;
    std::vector<QUrl> opened;

    RoutingFixture() {
        auto& app = delegate();
        // The recorders go in before start(), so whatever is presented from then on lands in the
        // log.
        presented.install(app.router());
        app.setURLOpener([this](const QUrl& url) {
            opened.push_back(url);
            return true;
        });
        start();
        seedAccount(core, {"a2", "Account 2", "u1", {}});
        auto* engineOwner = &app.engine();
        std::map<std::string, std::vector<Worker>> workers;
        // Both Builds get the same createdOn from build(), so b-bad counts as the newest by
        // standing first in this list, not by its date.
        workers["a1"] = {Worker{"api",
                                "a1",
                                "tag",
                                std::nullopt,
                                {Activity(build("b-bad", Build::Status::failed)),
                                 Activity(build("b-ok", Build::Status::succeeded))}}};
        seed(engineOwner).assign<EngineProperty::workersByAccount>(std::move(workers));
        // Starting on a2 makes a switch to a1 visible; with a1 already current, a link that failed
        // to select it would go unnoticed.
        app.engine().selectAccount("a2");
    }

    void seedAccount(EngineFixture&, Account account) {
        // assign replaces the whole property, so the present list is read, extended and written
        // back; the accounts already there stay.
        auto accounts = engine().accounts();
        accounts.push_back(std::move(account));
        seed(engine()).assign<EngineProperty::accounts>(std::move(accounts));
    }

    // The URLs go to the delegate in a single call, as one delivery. The sign-in test depends on
    // that.
    void open(const QStringList& urls) {
        QList<QUrl> list;
        for (const auto& url : urls) list << QUrl(url);
        delegate().openURLs(list);
    }

    void respond(const QString& action, QVariantMap info) {
        delegate().handleNotificationResponse(NotificationResponse{action, std::move(info)});
    }

    // The target travels as JSON in a QByteArray. The type matters: the same JSON as a QString is
    // ignored, as clickTargetsLeadWhereTheRouterSends checks.
    static QVariantMap targetInfo(const NotificationTarget& target) {
        const std::string json = Json(target).dump();
        return {{"target", QByteArray::fromStdString(json)}};
    }
};

}  // namespace

class ShellRoutingTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs this once before the other tests, so the data folder is redirected before the
    // first fixture exists.
    void initTestCase() { qputenv("XDG_DATA_HOME", QDir::temp().filePath("tolvik-routing-test").toUtf8()); }

    // What the user routed to is what the popover opens on, whatever the
    // status flags would choose; the next plain opening goes by the flags again.
    void aRoutedTabHoldsOverTheStatusFlags_data() {
        QTest::addColumn<QString>("link");  // a URL, or "notification:<target JSON>"
        QTest::addColumn<QString>("flag");  // what the flags would choose instead
        QTest::addColumn<int>("routedTab");
        const int usage = int(PopoverTab::usage), deployments = int(PopoverTab::deployments);
        QTest::newRow("usage link over an unseen failure") << "tolvik://usage?account=a1"
                                                           << "failure" << usage;
        QTest::newRow("usage alert click over an unseen failure")
            << R"(notification:{"usage":{"accountID":"a1"}})"
            << "failure" << usage;
        // a2 is already the current account here, so the routed tab has to hold without any switch
        // of account.
        QTest::newRow("usage link over a finished build") << "tolvik://usage?account=a2"
                                                          << "completion" << usage;
        QTest::newRow("deployments link over a usage warning") << "tolvik://deployments?account=a1"
                                                               << "warning" << deployments;
    }
    void aRoutedTabHoldsOverTheStatusFlags() {
        QFETCH(QString, link);
        QFETCH(QString, flag);
        QFETCH(int, routedTab);
        RoutingFixture f;
        auto& engine = f.engine();
        if (flag == "failure") {
            // The entry joins the Worker's ID and the activity's ID with a bar: "a1/api" and
            // "build-b-bad".
            seed(engine).mutate<EngineProperty::unseenFailures>(
                [](auto& ids) { ids.insert("a1/api|build-b-bad"); });
            // Each branch confirms that its flag is really up; otherwise the row would prove
            // nothing about routing over it.
            QVERIFY(engine.menuBarStatus().hasUnseenFailure);
        } else if (flag == "completion") {
            seed(engine).assign<EngineProperty::attention>(AttentionArea::deployments);
            QVERIFY(engine.menuBarStatus().hasUnseenCompletion);
        } else {
            seed(engine).mutate<EngineProperty::usageByAccount>([](auto& byAccount) {
                // 85 of 100 is enough to raise the usage warning, as the check below confirms.
                byAccount["a1"] = usageOf({usageItem(UsageService::kv, "writes", 85, 100)});
            });
            QVERIFY(engine.menuBarStatus().hasUsageWarning);
        }
        const PopoverTab byFlags = choosePopoverTab(engine.menuBarStatus(), PopoverTab::usage);
        // Guards the row itself: if the flags chose the routed tab anyway, the checks below would
        // pass even with the route ignored.
        QVERIFY(int(byFlags) != routedTab);

        if (link.startsWith("notification:")) {
            // Drops the 13 characters of "notification:" and leaves the JSON, sent as bytes like a
            // real target.
            f.respond("default", {{"target", link.mid(13).toUtf8()}});
        } else {
            f.open({link});
        }
        auto& router = f.delegate().router();
        {
            // The first opening takes the routed tab and uses it up. disappear() ends that
            // opening, so the one after this block is a plain opening with no route pending.
            PopoverLifecycle lifecycle(f.delegate().viewContext());
            lifecycle.appear();
            QCOMPARE(int(router.tab()), routedTab);
            lifecycle.disappear();
        }
        PopoverLifecycle lifecycle(f.delegate().viewContext());
        lifecycle.appear();
        QCOMPARE(router.tab(), byFlags);
    }

    void usageLinksSelectTheAccountAndShowTheUsageTab() {
        RoutingFixture f;
        // Starts from the other tab, so that ending on usage can only come from the link. The same
        // is done again before the second link.
        f.delegate().router().setTab(PopoverTab::deployments);
        f.open({"tolvik://usage?account=a1"});
        QCOMPARE(f.engine().currentAccountID(), std::optional<std::string>("a1"));
        QCOMPARE(f.delegate().router().tab(), PopoverTab::usage);
        QCOMPARE(f.presented.log, QStringList{"popover"});

        // An account nobody monitors: only the tab and the popover.
        f.delegate().router().setTab(PopoverTab::deployments);
        f.open({"tolvik://usage?account=nobody"});
        // Still a1 from the first link: an unknown account neither changes nor clears the
        // selection.
        QCOMPARE(f.engine().currentAccountID(), std::optional<std::string>("a1"));
        QCOMPARE(f.delegate().router().tab(), PopoverTab::usage);
        QCOMPARE(f.presented.log, (QStringList{"popover", "popover"}));
    }

    void deploymentsLinksHighlightOrOpenTheLog() {
        RoutingFixture f;
        auto& router = f.delegate().router();

        // A failed Build opens its log, not the popover.
        f.open({"tolvik://deployments?account=a1&worker=api&activity=build-b-bad"});
        // The activity is named by its ID, "build-b-bad", while the log gets the Build's own ID,
        // "b-bad", with the Worker's ID after it.
        QCOMPARE(f.presented.log, QStringList{"buildlog:b-bad@a1/api"});

        // Another activity: the Deployments tab with that activity marked.
        f.open({"tolvik://deployments?account=a1&worker=api&activity=build-b-ok"});
        QCOMPARE(router.tab(), PopoverTab::deployments);
        QCOMPARE(router.highlight(),
                 std::optional<ActivityHighlight>(ActivityHighlight{"a1/api", "build-b-ok"}));

        // A Worker without an activity: its newest activity.
        f.open({"tolvik://deployments?account=a1&worker=api"});
        // The newest activity is the failed Build, yet the link only marks it and shows the
        // popover. The log opens when the link names the failed Build itself.
        QCOMPARE(router.highlight(),
                 std::optional<ActivityHighlight>(ActivityHighlight{"a1/api", "build-b-bad"}));
        // An unknown Worker, or none at all, leaves nothing marked.
        f.open({"tolvik://deployments?account=a1&worker=ghost"});
        QCOMPARE(router.highlight(), std::optional<ActivityHighlight>());
        // The link before has already cleared the highlight, so one is set by hand; otherwise the
        // next check would hold even if the link cleared nothing.
        router.setHighlight(ActivityHighlight{"a1/api", "build-b-ok"});
        f.open({"tolvik://deployments?account=a1"});
        QCOMPARE(router.highlight(), std::optional<ActivityHighlight>());
        // One entry for each of the five links: the log for the failed Build, the popover for the
        // other four, the unknown Worker's included.
        QCOMPARE(f.presented.log,
                 (QStringList{"buildlog:b-bad@a1/api", "popover", "popover", "popover", "popover"}));
    }

    void integrationsLinksOpenTheSettingsPaneAndOthersAreIgnored() {
        RoutingFixture f;
        // One link that leads somewhere, then a foreign scheme, an unknown destination and a
        // scheme that merely begins like ours. They share a delivery, so the ignored ones must add
        // no entry of their own.
        f.open({"tolvik://integrations", "https://example.com/usage?account=a1", "tolvik://nowhere",
                "tolvik-debug://usage?account=a1"});
        QCOMPARE(f.presented.log, QStringList{"settings:integrations"});
    }

    void startingTolvikAgainOpensItsLinksOrThePopover() {
        RoutingFixture f;
        f.delegate().openedAgain({QUrl("tolvik://integrations")});
        QCOMPARE(f.presented.log, QStringList{"settings:integrations"});
        // An empty list means that the user started Tolvik without a link, which shows the
        // popover.
        f.delegate().openedAgain({});
        QCOMPARE(f.presented.log, (QStringList{"settings:integrations", "popover"}));
        // Only links that lead nowhere: nothing, as when opened directly.
        f.delegate().openedAgain({QUrl("https://example.com/")});
        // A list whose links lead nowhere is not treated as an empty one: the log keeps its two
        // entries and no popover is added.
        QCOMPARE(f.presented.log.size(), 2);
    }

    void linksAreRoutedBeforeTheSignInOfTheSameDelivery() {
        RoutingFixture f;
        auto& app = f.delegate();
        // The callback has to carry the state of a sign-in that is under way, so one is begun here
        // and its state is read from the URL it returns.
        const std::string state = *app.engine().beginOAuthSignIn().queryValue("state");
        // The callback stands first in the list on purpose: the usage link after it must still be
        // routed before the sign-in completes.
        f.open({QString::fromStdString("tolvik://oauth/callback?code=c1&state=" + state),
                "tolvik://usage?account=a1"});
        // The popover is already shown; the sign-in finishes later in its task.
        QCOMPARE(f.presented.log, QStringList{"popover"});
        QCOMPARE(app.signIn().oauthSignInsCompleted(), 0);
        // The sign-in runs as a task on the executor, so the count moves from 0 to 1 only once
        // that has run.
        f.core.executor.runUntilIdle();
        QCOMPARE(app.signIn().oauthSignInsCompleted(), 1);
    }

    void notificationButtonsAndClicks() {
        const QString dashboard =
            "https://dash.cloudflare.com/a1/workers/services/view/api/production/builds/b-ok";
        // The target is the succeeded Build, so falling back to it logs "popover". That cannot be
        // confused with "buildlog:b-run@a1/api", which only the log button gives.
        const auto okTarget =
            RoutingFixture::targetInfo(NotificationTarget::activity("a1", "api", "build-b-ok"));

        struct Case {
            const char* name;
            QString action;
            QVariantMap extra;
            QStringList presented;
            QStringList opened;
        };
        // Each case adds its extra entries to the same target. A button that can do its own work
        // does only that: the dashboard case presents nothing and the log case opens no URL. When
        // the entries it needs are missing or refused, the response is handled like a click and
        // ends at the popover.
        const std::vector<Case> cases = {
            {"open in Cloudflare", "openDashboard", {{"dashboardURL", dashboard}}, {}, {dashboard}},
            // Anything but a dashboard page is never opened: the click goes to the target.
            {"not the dashboard",
             "openDashboard",
             {{"dashboardURL", "https://dash.example.net/a1"}},
             {"popover"},
             {}},
            {"plain http",
             "openDashboard",
             {{"dashboardURL", "http://dash.cloudflare.com/a1"}},
             {"popover"},
             {}},
            {"look-alike host",
             "openDashboard",
             {{"dashboardURL", "https://dash.cloudflare.com.evil.test/"}},
             {"popover"},
             {}},
            {"with a user",
             "openDashboard",
             {{"dashboardURL", "https://me@dash.cloudflare.com/a1"}},
             {"popover"},
             {}},
            {"no URL", "openDashboard", {}, {"popover"}, {}},
            {"URL not text",
             "openDashboard",
             {{"dashboardURL", QByteArray(dashboard.toUtf8())}},
             {"popover"},
             {}},
            {"view build log",
             "viewBuildLog",
             {{"buildID", "b-run"}, {"workerID", "a1/api"}},
             {"buildlog:b-run@a1/api"},
             {}},
            {"log without worker", "viewBuildLog", {{"buildID", "b-run"}}, {"popover"}, {}},
            // A click on a started-Build notification goes to its target, not the log.
            {"click", "default", {{"buildID", "b-run"}, {"workerID", "a1/api"}}, {"popover"}, {}},
        };
        for (const auto& c : cases) {
            // A fresh fixture for each case, so that the log and the opened URLs start empty.
            RoutingFixture f;
            QVariantMap info = okTarget;
            // None of the extras uses the key "target", so the target stays in the map as the
            // fallback.
            info.insert(c.extra);
            f.respond(c.action, info);
            QCOMPARE_EQ(f.presented.log, c.presented);
            QStringList opened;
            for (const auto& url : f.opened) opened << url.toString();
            // The case's name is the message, as the line number is the same for every case.
            QVERIFY2(opened == c.opened, c.name);
        }
    }

    void clickTargetsLeadWhereTheRouterSends() {
        RoutingFixture f;
        // A click on a failed Build's notification opens its log, by the same rule as a link that
        // names it.
        f.respond("default",
                  RoutingFixture::targetInfo(NotificationTarget::activity("a1", "api", "build-b-bad")));
        f.respond("default", RoutingFixture::targetInfo(NotificationTarget::usage("a1")));
        QCOMPARE(f.delegate().router().tab(), PopoverTab::usage);
        QCOMPARE(f.engine().currentAccountID(), std::optional<std::string>("a1"));
        // Three responses without a usable target: an unknown kind, text in place of bytes, and no
        // target at all. None of them adds to the log, which keeps the two entries of the clicks
        // above.
        f.respond("default", {{"target", QByteArray("{\"nothing\":{}}")}});
        f.respond("default", {{"target", QString("{\"usage\":{\"accountID\":\"a1\"}}")}});  // not bytes
        f.respond("default", {});
        QCOMPARE(f.presented.log, (QStringList{"buildlog:b-bad@a1/api", "popover"}));
    }

    // The router opens Build Log windows: notification buttons and
    // the Deployments tab call it.
    void theRouterOpensBuildLogs() {
        // RoutingFixture would put a recorder in place of the router's Build Log action, and no
        // window would ever be made.
        DelegateFixture d;
        seedWorkers(d.core, "a1", {makeWorker("a1", "api", {makeBuild("b1", Build::Status::failed)})});
        // Connects the router to real windows, so it has to come before presentBuildLog.
        d.delegate().installBuildLogWindows();
        QVERIFY(d.delegate().buildLogs());
        d.delegate().router().presentBuildLog("b1", "a1/api");
        // The window is looked up by the Build's ID alone, though presenting it takes the Worker's
        // ID as well.
        QWidget* window = d.delegate().buildLogs()->window("b1");
        QVERIFY(window);
        QCOMPARE(window->windowTitle(), QStringLiteral("api · main · Build failed"));
    }
};

TOLVIK_QTEST_MAIN(ShellRoutingTest)
#include "shell_routing_test.moc"
