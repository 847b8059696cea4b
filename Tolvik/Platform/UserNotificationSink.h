#pragma once

#include <QDBusConnection>
#include <QDBusPendingCall>
#include <QObject>
#include <QString>
#include <QVariantMap>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "TolvikCore/Async/CompletionSource.h"
#include "TolvikCore/Cloudflare/NotificationSink.h"

class QDBusMessage;

namespace tolvik {

class Executor;

// What the user did with one of our notifications: a click on the notification
// itself (actionIdentifier "default") or on one of its buttons ("openDashboard",
// "viewBuildLog"), with the user info the notification was posted with:
//   "target"        QByteArray, the JSON of the NotificationTarget
//   "buildID"       QString  (with "viewBuildLog")
//   "workerID"      QString  (with "viewBuildLog")
//   "dashboardURL"  QString, the absolute URL (with "openDashboard")
struct NotificationResponse {
    QString actionIdentifier;
    QVariantMap userInfo;
};

// Shows engine notifications through the desktop's notification server
// (org.freedesktop.Notifications on the session bus). A notification with an
// action gets that action's button; a later post with the same identifier
// replaces the shown one; the body is escaped where the server reads markup;
// notifications make no sound. Clicks and buttons of notifications this sink
// posted come back as `responded`; the server's signals about any other
// notification are ignored. A server that is missing or refuses is ignored.
//
// Thread: main thread. Ownership: the engine owns it; the application keeps a
// pointer to connect `responded`.
class UserNotificationSink final : public QObject, public NotificationSink {
    Q_OBJECT
public:
    static constexpr char defaultActionIdentifier[] = "default";
    static constexpr char openDashboardActionIdentifier[] = "openDashboard";
    static constexpr char viewBuildLogActionIdentifier[] = "viewBuildLog";

    explicit UserNotificationSink(Executor& executor, QDBusConnection bus = QDBusConnection::sessionBus(),
                                  QObject* parent = nullptr);
    ~UserNotificationSink() override;

    // Posts and withdrawals of one identifier run one after another, in the
    // order they were asked for: each needs the server's id the one before got.
    Task<void> post(EngineNotification notification) override;
    Task<void> withdraw(std::string identifier) override;
    // Posts and waits for the server, at most `timeoutMilliseconds`: a last
    // word while the application quits, when no event loop is left to finish
    // an asynchronous post. It replaces what is shown under its identifier,
    // also a post still waiting for its answer.
    void postBeforeQuit(const EngineNotification& notification, int timeoutMilliseconds = 1'000);
    // Withdraws the notification shown under `identifier`, if any (also one
    // whose post still waits for its answer), waiting for the server at most
    // `timeoutMilliseconds`, for the same reason.
    void withdrawBeforeQuit(const std::string& identifier, int timeoutMilliseconds = 1'000);

    // The user info a notification is posted with (see NotificationResponse).
    static QVariantMap userInfo(const EngineNotification& notification);
    // "activity" (with an openDashboard action), "buildInProgress" (viewBuildLog)
    // or "" (no action).
    static QString categoryIdentifier(const EngineNotification& notification);

signals:
    void responded(const tolvik::NotificationResponse& response);

private slots:
    void actionInvoked(uint id, const QString& actionKey);
    void notificationClosed(uint id, uint reason);

private:
    class Turn;
    // Waits until the earlier posts and withdrawals of `identifier` are done;
    // the returned turn lets the next one go when it ends.
    Task<std::shared_ptr<Turn>> waitForTurn(std::string identifier);
    Task<void> show(EngineNotification notification);
    // `notifying`: the identifier a Notify call posts, whose answer a quit may
    // have to wait for.
    Task<QDBusMessage> call(QDBusMessage message, const std::string* notifying = nullptr);
    std::optional<uint> shownBeforeQuit(const std::string& identifier, int timeoutMilliseconds);
    QDBusMessage notifyMessage(const EngineNotification& notification, bool markup,
                               const QVariantMap& info) const;
    Task<bool> serverReadsBodyMarkup();
    void remember(uint id, const EngineNotification& notification, QVariantMap userInfo);

    Executor& executor_;
    QDBusConnection bus_;
    std::optional<bool> bodyMarkup_;
    // The server's id of the notification shown for an engine identifier.
    std::map<std::string, uint> shown_;
    // What was posted under a server id, kept a while after it closed since
    // some servers report the click after the close.
    std::map<uint, QVariantMap> posted_;
    std::deque<uint> postedOrder_;
    // The Notify calls waiting for the server's answer, by identifier.
    std::map<std::string, QDBusPendingCall> notifying_;
    // Per identifier, the end of the last post or withdrawal asked for.
    std::map<std::string, std::shared_ptr<CompletionSource<void>>> lastTurn_;
    // A turn can end after the sink (a post still held when the application's
    // tasks are torn down); it then leaves the sink's table alone.
    std::shared_ptr<int> alive_ = std::make_shared<int>();
};

}  // namespace tolvik

Q_DECLARE_METATYPE(tolvik::NotificationResponse)
