#include "Tolvik/Platform/Keyring.h"

#include <dlfcn.h>
#include <qt6keychain/keychain.h>

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QMetaObject>
#include <QSemaphore>
#include <QThread>
#include <algorithm>

namespace tolvik {

namespace {

const QString secretService = QStringLiteral("org.freedesktop.secrets");
const QString secretServicePath = QStringLiteral("/org/freedesktop/secrets");
constexpr int probeTimeoutMilliseconds = 5'000;

// One thread for every keyring operation of the process. libsecret keeps one
// Secret Service connection per process, bound to the thread that first used
// it; operations from any other thread can wait forever for its replies.
class KeyringThread {
public:
    static QObject* worker() {
        static KeyringThread* instance = [] {
            auto* created = new KeyringThread;
            // Ends the thread with the application object, before the
            // libraries it uses are unloaded.
            qAddPostRoutine([] { delete instance; });
            return created;
        }();
        return instance->worker_;
    }

private:
    KeyringThread() {
        thread_.setObjectName(QStringLiteral("Keyring"));
        worker_ = new QObject;
        worker_->moveToThread(&thread_);
        QObject::connect(&thread_, &QThread::finished, worker_, &QObject::deleteLater);
        thread_.start();
    }
    ~KeyringThread() {
        thread_.quit();
        thread_.wait();
    }

    QThread thread_;
    QObject* worker_ = nullptr;
};

// libsecret keeps one Secret Service proxy and transfer session per process.
// A keyring daemon that restarts knows nothing of that session, and every
// operation would fail with "The session does not exist" until the process
// ends. Dropping the proxy makes the next operation open a new session. The
// library is the one QtKeychain loaded (if it did); keyring thread only.
void forgetSecretServiceSession() {
    static void (*disconnect)() = [] {
        void* library = dlopen("libsecret-1.so.0", RTLD_LAZY | RTLD_NOLOAD);
        return library ? reinterpret_cast<void (*)()>(dlsym(library, "secret_service_disconnect")) : nullptr;
    }();
    if (disconnect) disconnect();
}

Keyring::Result resultOf(QKeychain::Job* job, bool isRead) {
    Keyring::Result result;
    switch (job->error()) {
        case QKeychain::NoError:
            result.outcome = Keyring::Outcome::ok;
            if (isRead) result.data = static_cast<QKeychain::ReadPasswordJob*>(job)->binaryData();
            break;
        case QKeychain::EntryNotFound:
            result.outcome = Keyring::Outcome::notFound;
            break;
        default:
            result.outcome = Keyring::Outcome::unavailable;
            result.message = job->errorString();
            break;
    }
    return result;
}

// Runs on the keyring thread: the probe may wait for the Secret Service as
// long as D-Bus lets it, which must never be the main thread's time.
bool defaultCollectionIsLocked(const QDBusConnection& bus) {
    // Only the Secret Service hides locked items; another backend (KWallet)
    // reports its own failures.
    if (!bus.isConnected() || !bus.interface() || !bus.interface()->isServiceRegistered(secretService))
        return false;
    auto alias = QDBusMessage::createMethodCall(secretService, secretServicePath,
                                                QStringLiteral("org.freedesktop.Secret.Service"),
                                                QStringLiteral("ReadAlias"));
    alias << QStringLiteral("default");
    const QDBusMessage aliasReply = bus.call(alias, QDBus::Block, probeTimeoutMilliseconds);
    if (aliasReply.type() != QDBusMessage::ReplyMessage || aliasReply.arguments().isEmpty()) return true;
    const QString collection = aliasReply.arguments().constFirst().value<QDBusObjectPath>().path();
    // No default collection: there is nowhere our items could hide.
    if (collection.isEmpty() || collection == "/") return false;

    auto locked = QDBusMessage::createMethodCall(
        secretService, collection, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    locked << QStringLiteral("org.freedesktop.Secret.Collection") << QStringLiteral("Locked");
    const QDBusMessage lockedReply = bus.call(locked, QDBus::Block, probeTimeoutMilliseconds);
    if (lockedReply.type() != QDBusMessage::ReplyMessage || lockedReply.arguments().isEmpty()) return true;
    return lockedReply.arguments().constFirst().value<QDBusVariant>().variant().toBool();
}

}  // namespace

struct Keyring::Pending {
    Operation operation = Operation::read;
    QString item;
    QByteArray data;
    QSemaphore done;
    Result result;
};

namespace {

QString itemKey(const QString& service, const QString& account) {
    return service + QLatin1Char('\n') + account;
}

}  // namespace

Keyring::Keyring(QDBusConnection bus, int waitMilliseconds, QObject* parent)
    : QObject(parent), bus_(std::move(bus)), waitMilliseconds_(waitMilliseconds) {
    notice_.setSingleShot(true);
    notice_.setInterval(defaultNoticeMilliseconds);
    connect(&notice_, &QTimer::timeout, this, [this] {
        if (waiting_) tell(notAnswering_, true);
    });
    if (bus_.isConnected()) {
        // A keyring daemon that was away and starts again, or a collection
        // that was unlocked: worth another try of what failed.
        auto* watcher =
            new QDBusServiceWatcher(secretService, bus_, QDBusServiceWatcher::WatchForRegistration, this);
        connect(watcher, &QDBusServiceWatcher::serviceRegistered, this, [this] {
            // Queued on the keyring thread before anything the retries post.
            QMetaObject::invokeMethod(
                KeyringThread::worker(), [] { forgetSecretServiceSession(); }, Qt::QueuedConnection);
            mayAnswerAgain();
        });
        bus_.connect(secretService, secretServicePath, QStringLiteral("org.freedesktop.Secret.Service"),
                     QStringLiteral("CollectionChanged"), this, SLOT(collectionChanged()));
    }
}

Keyring::~Keyring() = default;

Keyring::Result Keyring::read(const QString& service, const QString& account) {
    return reported(perform(Operation::read, service, account, {}), true);
}

Keyring::Result Keyring::write(const QString& service, const QString& account, const QByteArray& data) {
    return reported(perform(Operation::write, service, account, data), false);
}

Keyring::Result Keyring::remove(const QString& service, const QString& account) {
    return reported(perform(Operation::remove, service, account, {}), false);
}

Keyring::Result Keyring::perform(Operation operation, const QString& service, const QString& account,
                                 const QByteArray& data) {
    Result notAnswering;
    notAnswering.message = QStringLiteral("the keyring is not answering");
    notAnswering.notAnswering = true;
    // An answer that came too late still tells what the item holds (a read)
    // or that these bytes are written (a write): the retry it starts is
    // answered with it, so a keyring that is slow but works does not keep
    // Tolvik retrying for ever.
    const QString item = itemKey(service, account);
    if (operation == Operation::read) {
        if (auto late = lateReads_.find(item); late != lateReads_.end()) {
            Result result = std::move(late->second);
            lateReads_.erase(late);
            return result;
        }
    } else {
        if (auto late = lateWrites_.find(item);
            operation == Operation::write && late != lateWrites_.end() && late->second == data) {
            lateWrites_.erase(late);
            Result written;
            written.outcome = Outcome::ok;
            return written;
        }
        // A change of the item makes both stale.
        lateReads_.erase(item);
        lateWrites_.erase(item);
    }

    // Queued behind an operation that hangs, this one would hang as well.
    if (outstanding_) return notAnswering;

    auto pending = std::make_shared<Pending>();
    pending->operation = operation;
    pending->item = item;
    pending->data = data;
    std::weak_ptr<int> alive = alive_;
    QMetaObject::invokeMethod(
        KeyringThread::worker(),
        [this, alive, pending, operation, service, account, data, bus = bus_] {
            QKeychain::Job* job = nullptr;
            switch (operation) {
                case Operation::read:
                    job = new QKeychain::ReadPasswordJob(service);
                    break;
                case Operation::write: {
                    auto* write = new QKeychain::WritePasswordJob(service);
                    write->setBinaryData(data);
                    job = write;
                    break;
                }
                case Operation::remove:
                    job = new QKeychain::DeletePasswordJob(service);
                    break;
            }
            job->setInsecureFallback(false);
            job->setAutoDelete(true);
            job->setKey(account);
            QObject::connect(job, &QKeychain::Job::finished, job,
                             [this, alive, pending, operation, bus](QKeychain::Job* finished) {
                                 Result result = resultOf(finished, operation == Operation::read);
                                 if (result.outcome == Outcome::unavailable) forgetSecretServiceSession();
                                 // A locked Secret Service collection does not fail a
                                 // search: it reports no match. Taking that for "nothing
                                 // stored" would let the next save replace what the locked
                                 // keyring holds.
                                 if (result.outcome == Outcome::notFound && operation == Operation::read &&
                                     defaultCollectionIsLocked(bus)) {
                                     result.outcome = Outcome::unavailable;
                                     result.message = QStringLiteral("the keyring is locked");
                                 }
                                 pending->result = std::move(result);
                                 pending->done.release();
                                 if (auto* application = QCoreApplication::instance()) {
                                     QMetaObject::invokeMethod(
                                         application,
                                         [this, alive, pending] {
                                             if (alive.lock()) this->finished(pending);
                                         },
                                         Qt::QueuedConnection);
                                 }
                             });
            job->start();
        },
        Qt::QueuedConnection);
    if (!pending->done.tryAcquire(1, waitMilliseconds_)) {
        outstanding_ = pending;
        // The stall is timed from its first unanswered operation.
        if (!waiting_) {
            waiting_ = true;
            notice_.start();
        }
        return notAnswering;
    }
    heard();
    return pending->result;
}

bool Keyring::waitForAnswer(int milliseconds) {
    if (!outstanding_) return true;
    if (!outstanding_->done.tryAcquire(1, milliseconds)) return false;
    const auto pending = std::move(outstanding_);
    settleLateAnswer(*pending);
    return true;
}

void Keyring::settleLateAnswer(const Pending& pending) {
    // A late failure (D-Bus gave up waiting) is no sign of life: the stall
    // lasts until an operation is answered. It still frees the way: the next
    // operation tries again, for no longer than it may.
    if (pending.result.outcome == Outcome::unavailable) return;
    if (pending.operation == Operation::read)
        lateReads_[pending.item] = pending.result;
    else if (pending.operation == Operation::write)
        lateWrites_[pending.item] = pending.data;
    heard();
    tell(unavailable_, false);
}

void Keyring::finished(const std::shared_ptr<Pending>& pending) {
    // Answers that came in time were reported by their operation.
    if (outstanding_ != pending) return;
    outstanding_.reset();
    settleLateAnswer(*pending);
    if (pending->result.outcome != Outcome::unavailable) mayAnswerAgain();
}

void Keyring::heard() {
    waiting_ = false;
    notice_.stop();
    tell(notAnswering_, false);
}

void Keyring::tell(Spell& spell, bool holds) {
    if (spell.told == holds) return;
    spell.told = holds;
    QMetaObject::invokeMethod(
        this,
        [&spell, holds] {
            if (spell.tell) spell.tell(holds);
        },
        Qt::QueuedConnection);
}

void Keyring::collectionChanged() {
    mayAnswerAgain();
}

void Keyring::mayAnswerAgain() {
    if (!troubled_ || answeringPosted_) return;
    answeringPosted_ = true;
    // Posted: the callback tries the stores again, which must not happen in
    // the middle of the operation that noticed the keyring is back.
    // Spaced out: on a machine so busy that every answer comes late, each
    // retry would otherwise start the next at once.
    const qint64 since = lastAnswering_.isValid() ? lastAnswering_.elapsed() : answeringSpacingMilliseconds;
    const int delay = int(std::max<qint64>(0, answeringSpacingMilliseconds - since));
    std::weak_ptr<int> alive = alive_;
    QTimer::singleShot(delay, this, [this, alive] {
        if (!alive.lock()) return;
        answeringPosted_ = false;
        lastAnswering_.start();
        if (onAnswering_) onAnswering_();
    });
}

Keyring::Result Keyring::reported(Result result, bool isRead) {
    if (result.outcome == Outcome::unavailable) {
        troubled_ = true;
        if (isRead && !result.notAnswering) tell(unavailable_, true);
    } else {
        tell(unavailable_, false);
        if (troubled_) {
            mayAnswerAgain();
            troubled_ = false;
        }
    }
    return result;
}

}  // namespace tolvik
