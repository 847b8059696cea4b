// The notification sink against a notification server of our own on the
// private session bus (scripts/test-session.sh): what is posted, replacing by
// identifier, markup, and which clicks come back.

#include <QDBusConnection>
#include <QDBusMessage>
#include <QSignalSpy>
#include <QTest>

#include "Tolvik/Platform/QtExecutor.h"
#include "Tolvik/Platform/UserNotificationSink.h"
#include "TolvikCore/Async/StartedTask.h"
#include "TolvikCore/Cloudflare/EngineNotification.h"
#include "TolvikCore/Support/Json.h"
#include "qtsupport/QtTestMain.h"

using namespace tolvik;

namespace {

// One string is used both as the bus name and as the interface name: createSignal and the connect
// call below pass it in either place. The Q_CLASSINFO of the fake server has to spell the same
// interface, since its slots are exported under that name.
const QString serviceName = QStringLiteral("org.freedesktop.Notifications");
const QString objectPath = QStringLiteral("/org/freedesktop/Notifications");

// Records every Notify call; answers like a desktop's server.
class FakeNotificationServer : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    // One Notify request together with the id it was answered with. replacesID is 0 when the
    // caller asked for a new notification, so a later call's replacesID can be compared with an
    // earlier call's id.
    struct Call {
        uint replacesID;
        QString summary;
        QString body;
        QStringList actions;
        QVariantMap hints;
        uint id;
    };

    // Uses a named connection of its own, so the server is a separate peer on the bus from
    // QDBusConnection::sessionBus(). The object is registered before the name is claimed: whoever
    // finds the name finds the object behind it. Claiming fails while another process owns the
    // name, which registered() reports.
    explicit FakeNotificationServer(QStringList capabilities)
        : connection_(
              QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("fake-server"))),
          capabilities_(std::move(capabilities)) {
        connection_.registerObject(objectPath, this, QDBusConnection::ExportAllSlots);
        registered_ = connection_.registerService(serviceName);
    }
    // Each test builds its server under the same bus name and connection name, so both must be
    // given up here. The last test also counts on the bus name having no owner by then.
    ~FakeNotificationServer() override {
        connection_.unregisterService(serviceName);
        connection_.unregisterObject(objectPath);
        QDBusConnection::disconnectFromBus(QStringLiteral("fake-server"));
    }

    bool registered() const { return registered_; }
    std::vector<Call> calls;
    QList<uint> closed;

    // The variants' types become the signal's D-Bus signature, so ids and reasons must be passed
    // as uint (2u, not 2). An int would not match a receiver that takes (uint, uint).
    void emitSignal(const QString& name, const QVariantList& arguments) {
        auto message = QDBusMessage::createSignal(objectPath, serviceName, name);
        message.setArguments(arguments);
        connection_.send(message);
    }

public slots:
    QStringList GetCapabilities() { return capabilities_; }
    uint Notify(const QString&, uint replacesID, const QString&, const QString& summary, const QString& body,
                const QStringList& actions, const QVariantMap& hints, int) {
        // A replacement keeps its id, anything else takes the next one. Posts of b7, b8 and b7
        // again get 41, 42 and, asking to replace 41, 41 once more. Numbering must not start at 0,
        // which means "replaces nothing".
        const uint id = replacesID != 0 ? replacesID : nextID_++;
        calls.push_back(Call{replacesID, summary, body, actions, hints, id});
        return id;
    }
    // Only records the request. No NotificationClosed signal follows, so a test that needs one
    // emits it itself.
    void CloseNotification(uint id) { closed << id; }

private:
    QDBusConnection connection_;
    QStringList capabilities_;
    bool registered_ = false;
    uint nextID_ = 41;
};

// Counts the server's "closed" signals as the sink's own connection, the
// session bus, delivers them: whoever is told is told in the same turn.
class ClosedSignals : public QObject {
    Q_OBJECT

public:
    ClosedSignals() {
        QDBusConnection::sessionBus().connect(serviceName, objectPath, serviceName,
                                              QStringLiteral("NotificationClosed"), this,
                                              SLOT(closed(uint, uint)));
    }
    int count = 0;

public slots:
    void closed(uint, uint) { ++count; }
};

// The body holds a tag and an ampersand on purpose, to show whether it was escaped. Leaving out
// the target gives a usage target; a notification without one needs an explicit std::nullopt.
EngineNotification notification(std::string identifier, std::optional<NotificationAction> action,
                                std::optional<NotificationTarget> target = NotificationTarget::usage("a1")) {
    return EngineNotification(std::move(identifier), "thread", "Build failed: api", "main <b>#42</b> & more",
                              std::move(target), std::move(action));
}

}  // namespace

class PlatformNotificationTest : public QObject {
    Q_OBJECT

    QtExecutor executor;

    // Runs the event loop until the post is done, because the fake server lives in this same
    // thread and can answer only from that loop. Returns false if the post takes longer than 5
    // seconds.
    bool post(UserNotificationSink& sink, EngineNotification n) {
        auto task = startTask(executor, sink.post(std::move(n)));
        return QTest::qWaitFor([&] { return task.isDone(); }, 5000);
    }

private slots:
    void actionsCategoriesAndUserInfo() {
        FakeNotificationServer server({"body", "body-markup", "actions"});
        QVERIFY(server.registered());
        UserNotificationSink sink(executor);
        const Url dashboard =
            *Url::parse("https://dash.cloudflare.com/a1/workers/services/view/api/production");

        QVERIFY(post(sink, notification("n-open", NotificationAction::openDashboard(dashboard))));
        QVERIFY(post(sink, notification("n-log", NotificationAction::viewBuildLog("b7", "a1/api"))));
        QVERIFY(post(sink, notification("n-plain", std::nullopt)));
        QVERIFY(post(sink, notification("n-bare", std::nullopt, std::nullopt)));
        QCOMPARE(server.calls.size(), std::size_t(4));

        // A reference into the vector: another Notify could reallocate it, so nothing may be
        // posted while it is in use.
        const auto& open = server.calls[0];
        QCOMPARE(open.summary, QStringLiteral("Build failed: api"));
        // The server reads markup in the body: ours is shown as typed.
        QCOMPARE(open.body, QStringLiteral("main &lt;b&gt;#42&lt;/b&gt; &amp; more"));
        // Actions are a flat list of key and label pairs. The "default" key stands for a click on
        // the notification itself and has an empty label; the button's pair comes after it.
        QCOMPARE(open.actions, (QStringList{"default", "", "openDashboard", "Open in Cloudflare"}));
        QCOMPARE(open.hints.value("suppress-sound").toBool(), true);
        QCOMPARE(open.hints.value("desktop-entry").toString(), QStringLiteral("app.tolvik.Tolvik"));
        QCOMPARE(server.calls[1].actions, (QStringList{"default", "", "viewBuildLog", "View Build Log"}));
        // A click on a notification without a button still leads to its target;
        // one without a target has nothing to click.
        QCOMPARE(server.calls[2].actions, (QStringList{"default", ""}));
        QVERIFY(server.calls[3].actions.isEmpty());

        const auto openInfo =
            UserNotificationSink::userInfo(notification("x", NotificationAction::openDashboard(dashboard)));
        QCOMPARE(openInfo.value("dashboardURL").typeId(), int(QMetaType::QString));
        QCOMPARE(openInfo.value("dashboardURL").toString(), QString::fromStdString(dashboard.string()));
        // The target travels as JSON bytes. It is decoded before comparing, so the test does not
        // depend on how the JSON is laid out.
        const QByteArray target = openInfo.value("target").toByteArray();
        QCOMPARE(decodeValue<NotificationTarget>(parseJson(target.toStdString())),
                 NotificationTarget::usage("a1"));
        const auto log = UserNotificationSink::userInfo(
            notification("y", NotificationAction::viewBuildLog("b7", "a1/api")));
        QCOMPARE(log.value("buildID").toString(), QStringLiteral("b7"));
        QCOMPARE(log.value("workerID").toString(), QStringLiteral("a1/api"));
        QVERIFY(!log.contains("dashboardURL"));
    }

    void aRepostWithTheSameIdentifierReplaces() {
        FakeNotificationServer server({"body"});
        UserNotificationSink sink(executor);
        ClosedSignals closedSignals;
        QVERIFY(post(sink, notification("build-b7", std::nullopt)));
        QVERIFY(post(sink, notification("build-b8", std::nullopt)));
        QVERIFY(post(sink, notification("build-b7", std::nullopt)));
        QCOMPARE(server.calls[0].replacesID, 0u);
        QCOMPARE(server.calls[1].replacesID, 0u);
        QCOMPARE(server.calls[2].replacesID, server.calls[0].id);
        // Without body markup the body goes as it is.
        QCOMPARE(server.calls[0].body, QStringLiteral("main <b>#42</b> & more"));

        // Once the user closed it, the next one is new.
        server.emitSignal("NotificationClosed", {server.calls[0].id, 2u});
        // The signal arrives through the event loop. Posting before it is delivered could still
        // ask to replace the closed id, so wait for it first.
        QTRY_COMPARE(closedSignals.count, 1);
        QVERIFY(post(sink, notification("build-b7", std::nullopt)));
        QCOMPARE(server.calls[3].replacesID, 0u);
    }

    // A Build's start and its end posted before the server answered the
    // first: the end still replaces the start, in the order they were posted.
    // Another identifier does not wait for them.
    void overlappingPostsOfOneIdentifierReplaceInOrder() {
        FakeNotificationServer server({"body"});
        UserNotificationSink sink(executor);
        EngineNotification start = notification("build-b7", std::nullopt);
        start.title = "Build started: api";
        EngineNotification end = notification("build-b7", std::nullopt);
        end.title = "Build succeeded: api";
        // Nothing runs the event loop between these three starts, so the server cannot have
        // answered the first post when the second begins.
        auto first = startTask(executor, sink.post(std::move(start)));
        auto second = startTask(executor, sink.post(std::move(end)));
        auto other = startTask(executor, sink.post(notification("build-b8", std::nullopt)));
        QVERIFY(QTest::qWaitFor([&] { return first.isDone() && second.isDone() && other.isDone(); }, 5000));
        QCOMPARE(server.calls.size(), std::size_t(3));
        std::vector<FakeNotificationServer::Call> b7;
        // Picks the two posts by title, since where the third lands among the calls is not fixed.
        // "Build s" matches "started" and "succeeded" but not the third's "Build failed: api".
        for (const auto& call : server.calls)
            if (call.summary.startsWith("Build s")) b7.push_back(call);
        QCOMPARE(b7.size(), std::size_t(2));
        QCOMPARE(b7[0].summary, QStringLiteral("Build started: api"));
        QCOMPARE(b7[0].replacesID, 0u);
        QCOMPARE(b7[1].summary, QStringLiteral("Build succeeded: api"));
        // This would be 0 if the second post had gone out before the id of the first was known.
        QCOMPARE(b7[1].replacesID, b7[0].id);
    }

    // Withdrawing closes the shown notification once; a withdrawal of one that
    // is not shown asks nothing of the server.
    void withdrawingClosesTheShownNotification() {
        FakeNotificationServer server({"body"});
        UserNotificationSink sink(executor);
        auto posted = startTask(executor, sink.post(notification("build-b7", std::nullopt)));
        // Started before the server has answered the post, so the id to close is not known yet.
        // The withdrawal has to wait for it.
        auto withdrawn = startTask(executor, sink.withdraw("build-b7"));
        QVERIFY(QTest::qWaitFor([&] { return posted.isDone() && withdrawn.isDone(); }, 5000));
        QCOMPARE(server.closed, (QList<uint>{server.calls[0].id}));
        auto again = startTask(executor, sink.withdraw("build-b7"));
        auto unknown = startTask(executor, sink.withdraw("build-b9"));
        QVERIFY(QTest::qWaitFor([&] { return again.isDone() && unknown.isDone(); }, 5000));
        QCOMPARE(server.closed.size(), 1);
        // The next post of the identifier is a new notification.
        QVERIFY(post(sink, notification("build-b7", std::nullopt)));
        // The server sent no closed signal, so the sink must have dropped the id on its own when
        // it withdrew.
        QCOMPARE(server.calls.back().replacesID, 0u);
    }

    void clicksOnOurNotificationsComeBackOthersAreIgnored() {
        FakeNotificationServer server({"body", "actions"});
        UserNotificationSink sink(executor);
        QSignalSpy responses(&sink, &UserNotificationSink::responded);
        QVERIFY(post(sink, notification("n1", NotificationAction::viewBuildLog("b7", "a1/api"))));
        const uint ours = server.calls[0].id;

        // An id this sink was never given, as when another application's notification is clicked.
        server.emitSignal("ActionInvoked", {ours + 100, QStringLiteral("viewBuildLog")});
        server.emitSignal("ActionInvoked", {ours, QStringLiteral("viewBuildLog")});
        // Some servers report the click after the close.
        server.emitSignal("NotificationClosed", {ours, 2u});
        server.emitSignal("ActionInvoked", {ours, QStringLiteral("default")});
        QTRY_COMPARE(responses.count(), 2);
        // The count has already reached two; the extra time lets an unwanted third response show
        // up before it is checked again.
        QTest::qWait(100);
        QCOMPARE(responses.count(), 2);
        const auto first = responses.at(0).at(0).value<NotificationResponse>();
        QCOMPARE(first.actionIdentifier, QStringLiteral("viewBuildLog"));
        QCOMPARE(first.userInfo.value("buildID").toString(), QStringLiteral("b7"));
        QCOMPARE(responses.at(1).at(0).value<NotificationResponse>().actionIdentifier,
                 QStringLiteral("default"));
    }

    void withoutAServerPostingFinishesQuietly() {
        // No server object exists here. Only that the post finishes within the time limit is
        // checked, not what became of the notification.
        UserNotificationSink sink(executor);
        QVERIFY(post(sink, notification("n1", std::nullopt)));
    }
};

TOLVIK_QTEST_MAIN(PlatformNotificationTest)
#include "platform_notification_test.moc"
