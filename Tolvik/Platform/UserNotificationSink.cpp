/*
 * Turns engine notifications into D-Bus calls to the desktop's notification server, and the
 * server's signals back into `responded`. A post takes its identifier's turn, learns whether the
 * body must be escaped, sends Notify and stores the id the server answers with. Later posts and
 * withdrawals of that identifier need this id to replace or close the notification, so they queue
 * behind one another through `lastTurn_`. The two BeforeQuit methods block instead of queuing, but
 * read the same tables. Signals name a notification by the server's id, which leads back to its
 * user info through `posted_`.
 */
#include "Tolvik/Platform/UserNotificationSink.h"

#include <QDeadlineTimer>
#include <QThread>

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <utility>

#include "Tolvik/Display/QtText.h"
#include "TolvikCore/Cloudflare/EngineNotification.h"
#include "TolvikCore/Support/BuildInfo.h"
#include "TolvikCore/Support/Json.h"

namespace tolvik {

namespace {

const QString service = QStringLiteral("org.freedesktop.Notifications");
const QString path = QStringLiteral("/org/freedesktop/Notifications");
const QString interface = QStringLiteral("org.freedesktop.Notifications");
constexpr int callTimeoutMilliseconds = 10'000;
// Enough for every notification a user could still click.
constexpr std::size_t postedLimit = 200;

QString qstring(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

UserNotificationSink::UserNotificationSink(Executor& executor, QDBusConnection bus, QObject* parent)
    : QObject(parent), executor_(executor), bus_(std::move(bus)) {
    // Registered so that a response can also travel through queued connections, which copy their
    // arguments by metatype.
    qRegisterMetaType<tolvik::NotificationResponse>();
    // Signal and slot are matched as text at run time: a slot whose parameters change still
    // compiles, but its signal no longer arrives.
    bus_.connect(service, path, interface, QStringLiteral("ActionInvoked"), this,
                 SLOT(actionInvoked(uint, QString)));
    bus_.connect(service, path, interface, QStringLiteral("NotificationClosed"), this,
                 SLOT(notificationClosed(uint, uint)));
}

UserNotificationSink::~UserNotificationSink() = default;

// Keys are present only for what the notification holds, so one without target and action gives an
// empty map. The absence counts: notifyMessage looks for "target" here when it decides whether a
// click is offered.
QVariantMap UserNotificationSink::userInfo(const EngineNotification& notification) {
    QVariantMap info;
    if (notification.target) {
        try {
            const std::string json = Json(*notification.target).dump();
            info.insert(QStringLiteral("target"),
                        QByteArray(json.data(), static_cast<qsizetype>(json.size())));
        } catch (const std::exception&) {
            // Posted without a target: a click then leads nowhere.
        }
    }
    if (notification.action) {
        if (const auto* open = std::get_if<NotificationAction::OpenDashboard>(&notification.action->value)) {
            info.insert(QStringLiteral("dashboardURL"), qstring(open->url.string()));
        } else if (const auto* log =
                       std::get_if<NotificationAction::ViewBuildLog>(&notification.action->value)) {
            info.insert(QStringLiteral("buildID"), qstring(log->buildID));
            info.insert(QStringLiteral("workerID"), qstring(log->workerID));
        }
    }
    return info;
}

// Any action other than OpenDashboard ends up as "buildInProgress", so a further alternative in
// the variant would get the build log button until it has a case of its own here.
QString UserNotificationSink::categoryIdentifier(const EngineNotification& notification) {
    if (!notification.action) return {};
    return std::holds_alternative<NotificationAction::OpenDashboard>(notification.action->value)
               ? QStringLiteral("activity")
               : QStringLiteral("buildInProgress");
}

// Makes a D-Bus call awaitable. A failure is not thrown: an error, or 10 s without an answer,
// comes back as a message of another type than ReplyMessage, so a caller checks the type before it
// reads arguments.
Task<QDBusMessage> UserNotificationSink::call(QDBusMessage message, const std::string* notifying) {
    auto answer = CompletionSource<QDBusMessage>::create(executor_);
    const QDBusPendingCall pending = bus_.asyncCall(message, callTimeoutMilliseconds);
    if (notifying) notifying_.insert_or_assign(*notifying, pending);
    auto* watcher = new QDBusPendingCallWatcher(pending, this);
    // The lambda keeps its own copy of the identifier, because it runs later from the event loop
    // and should not depend on the caller's pointer.
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, answer, notifying = notifying ? std::optional(*notifying) : std::nullopt](
                QDBusPendingCallWatcher* finished) {
                if (notifying) notifying_.erase(*notifying);
                answer->setValue(finished->reply());
                // Deleted later, since the watcher is still emitting the signal that runs this
                // lambda.
                finished->deleteLater();
            });
    co_return co_await answer->wait();
}

// Finds the server's id without suspending. A remembered post answers at once from `shown_`;
// otherwise the pending Notify is polled every 2 ms until it finishes or the deadline passes. The
// tables are only read here; updating them is left to the callers.
std::optional<uint> UserNotificationSink::shownBeforeQuit(const std::string& identifier,
                                                          int timeoutMilliseconds) {
    if (auto shown = shown_.find(identifier); shown != shown_.end()) return shown->second;
    // A post whose answer has not come: the event loop that would take it is
    // over, but the bus's own thread still receives it.
    auto notifying = notifying_.find(identifier);
    if (notifying == notifying_.end()) return std::nullopt;
    const QDBusPendingCall pending = notifying->second;
    const QDeadlineTimer deadline(timeoutMilliseconds);
    while (!pending.isFinished() && !deadline.hasExpired()) QThread::msleep(2);
    const QDBusMessage reply = pending.reply();
    // Finished is checked again because the loop above also ends on the deadline, when there is no
    // answer to read.
    if (!pending.isFinished() || reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return std::nullopt;
    return reply.arguments().constFirst().toUInt();
}

// A real answer is cached for the life of the sink. Without one the body is escaped as a
// precaution: at worst a plain-text server shows an entity, whereas unescaped text could be read
// as markup.
Task<bool> UserNotificationSink::serverReadsBodyMarkup() {
    if (!bodyMarkup_) {
        const QDBusMessage reply = co_await call(
            QDBusMessage::createMethodCall(service, path, interface, QStringLiteral("GetCapabilities")));
        const bool answered = reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty();
        // Asked again next time when the server did not answer (it may start later).
        if (!answered) co_return true;
        bodyMarkup_ = reply.arguments().constFirst().toStringList().contains(QStringLiteral("body-markup"));
    }
    co_return *bodyMarkup_;
}

// One post's or withdrawal's hold on its identifier; ending it (however the
// coroutine ends) lets the next one of that identifier go.
class UserNotificationSink::Turn {
public:
    Turn(UserNotificationSink& sink, std::string identifier, std::shared_ptr<CompletionSource<void>> done)
        : sink_(sink), sinkAlive_(sink.alive_), identifier_(std::move(identifier)), done_(std::move(done)) {}
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;
    ~Turn() {
        if (!sinkAlive_.expired()) {
            auto last = sink_.lastTurn_.find(identifier_);
            // Only the newest turn removes the entry. If a withdrawal was asked for while a post
            // ran, the entry already holds the withdrawal's source when the post ends; erasing it
            // would let a third call start beside the withdrawal.
            if (last != sink_.lastTurn_.end() && last->second == done_) sink_.lastTurn_.erase(last);
        }
        done_->setValue();
    }

private:
    UserNotificationSink& sink_;
    std::weak_ptr<int> sinkAlive_;
    std::string identifier_;
    std::shared_ptr<CompletionSource<void>> done_;
};

Task<std::shared_ptr<UserNotificationSink::Turn>> UserNotificationSink::waitForTurn(std::string identifier) {
    auto done = CompletionSource<void>::create(executor_);
    // Taken before the first suspension, so turns follow the order of the calls.
    auto previous = std::exchange(lastTurn_[identifier], done);
    // The turn exists before the wait, so a coroutine destroyed while still waiting sets `done`
    // too and does not leave those behind it stuck.
    auto turn = std::make_shared<Turn>(*this, std::move(identifier), std::move(done));
    if (previous) co_await previous->wait();
    co_return turn;
}

Task<void> UserNotificationSink::post(EngineNotification notification) {
    // Two overlapping posts of one identifier would both find no notification
    // to replace, and the user would see two.
    const auto turn = co_await waitForTurn(notification.identifier);
    co_await show(std::move(notification));
}

Task<void> UserNotificationSink::withdraw(std::string identifier) {
    // Kept in a named variable until the coroutine ends. A discarded result would end the turn at
    // once, and the next call could start before CloseNotification is answered.
    const auto turn = co_await waitForTurn(identifier);
    auto shown = shown_.find(identifier);
    if (shown == shown_.end()) co_return;
    const uint id = shown->second;
    // Forgotten before the close is sent, so the next post of this identifier asks for a new
    // notification rather than replacing one that is going away.
    shown_.erase(shown);
    auto close =
        QDBusMessage::createMethodCall(service, path, interface, QStringLiteral("CloseNotification"));
    close << id;
    // A server that already closed it, or is gone, has nothing left to show.
    co_await call(std::move(close));
}

QDBusMessage UserNotificationSink::notifyMessage(const EngineNotification& notification, bool markup,
                                                 const QVariantMap& info) const {
    const QString body = qstring(notification.body);
    QStringList actions;
    // The list is flat, a key followed by its label. The default action stands for a click on the
    // notification itself, so its label is empty, and it is offered only when there is a target or
    // an action.
    if (info.contains(QStringLiteral("target")) || notification.action)
        actions << QString::fromLatin1(defaultActionIdentifier) << QString();
    const QString category = categoryIdentifier(notification);
    if (category == "activity")
        actions << QString::fromLatin1(openDashboardActionIdentifier) << qtr("Open in Cloudflare");
    else if (category == "buildInProgress")
        actions << QString::fromLatin1(viewBuildLogActionIdentifier) << qtr("View Build Log");

    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), QString::fromUtf8(buildinfo::appID));
    hints.insert(QStringLiteral("suppress-sound"), true);

    auto shown = shown_.find(notification.identifier);
    // 0 asks for a new notification. If the server answers the first post with 7, remember()
    // stores 7 and the next post of the identifier sends 7 here.
    const uint replaces = shown == shown_.end() ? 0u : shown->second;
    auto notify = QDBusMessage::createMethodCall(service, path, interface, QStringLiteral("Notify"));
    // The D-Bus signature follows from the C++ types streamed in, so both order and types matter:
    // the id must stay a uint and the expiry an int, where -1 leaves the duration to the server.
    notify << QStringLiteral("Tolvik") << replaces << QString::fromUtf8(buildinfo::appID)
           << qstring(notification.title) << (markup ? body.toHtmlEscaped() : body) << actions << hints
           << int(-1);
    return notify;
}

Task<void> UserNotificationSink::show(EngineNotification notification) {
    const bool markup = co_await serverReadsBodyMarkup();
    QVariantMap info = userInfo(notification);
    const QDBusMessage reply =
        co_await call(notifyMessage(notification, markup, info), &notification.identifier);
    // A refusal or a missing server: the notification is not shown, and that
    // is all.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) co_return;
    remember(reply.arguments().constFirst().toUInt(), notification, std::move(info));
}

// The id found for a post still in flight is entered in `shown_` because notifyMessage looks there
// for what to replace. Without the entry it would send 0 and a second notification would appear.
void UserNotificationSink::postBeforeQuit(const EngineNotification& notification, int timeoutMilliseconds) {
    // Replaces what is shown under the identifier, also when that was posted
    // a moment ago.
    if (auto shown = shownBeforeQuit(notification.identifier, timeoutMilliseconds))
        shown_[notification.identifier] = *shown;
    // Escaped only for a server known to read markup; the texts posted this
    // way hold no markup characters anyway.
    bus_.call(notifyMessage(notification, bodyMarkup_.value_or(false), userInfo(notification)), QDBus::Block,
              timeoutMilliseconds);
}

void UserNotificationSink::withdrawBeforeQuit(const std::string& identifier, int timeoutMilliseconds) {
    const auto shown = shownBeforeQuit(identifier, timeoutMilliseconds);
    if (!shown) return;
    shown_.erase(identifier);
    notifying_.erase(identifier);
    auto close =
        QDBusMessage::createMethodCall(service, path, interface, QStringLiteral("CloseNotification"));
    close << *shown;
    bus_.call(close, QDBus::Block, timeoutMilliseconds);
}

// A replacement usually comes back under the same id; its user info is then updated without
// queuing the id twice, as a second entry would later evict info still in use. With the limit of
// 200, the 201st id pushes out the oldest. An id of 0 is dropped, since notifyMessage sends 0 to
// mean "replace nothing".
void UserNotificationSink::remember(uint id, const EngineNotification& notification, QVariantMap info) {
    if (id == 0) return;
    shown_[notification.identifier] = id;
    if (posted_.insert_or_assign(id, std::move(info)).second) postedOrder_.push_back(id);
    while (postedOrder_.size() > postedLimit) {
        posted_.erase(postedOrder_.front());
        postedOrder_.pop_front();
    }
}

// The server's signals also concern other applications' notifications, so an id not in `posted_`
// is ignored.
void UserNotificationSink::actionInvoked(uint id, const QString& actionKey) {
    auto posted = posted_.find(id);
    if (posted == posted_.end()) return;
    emit responded(NotificationResponse{actionKey, posted->second});
}

void UserNotificationSink::notificationClosed(uint id, uint) {
    // The table is keyed by identifier, so the id has to be searched for. The loop ends right
    // after the erase, which invalidates the iterator.
    for (auto it = shown_.begin(); it != shown_.end(); ++it) {
        if (it->second != id) continue;
        shown_.erase(it);
        break;
    }
}

}  // namespace tolvik
