#include "Tolvik/Platform/Keyring.h"

#include <qt6keychain/keychain.h>
#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QMetaObject>
#include <QSemaphore>
#include <QThread>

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

struct Pending {
    QSemaphore done;
    Keyring::Result result;
};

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

}  // namespace

Keyring::Keyring(QDBusConnection bus, int timeoutMilliseconds)
    : bus_(std::move(bus)), timeoutMilliseconds_(timeoutMilliseconds) {}

Keyring::~Keyring() = default;

Keyring::Result Keyring::read(const QString& service, const QString& account) {
    Result result = perform(Operation::read, service, account, {});
    // A locked Secret Service collection does not fail a search: it reports no
    // match. Taking that for "nothing stored" would let the next save replace
    // what the locked keyring holds.
    if (result.outcome == Outcome::notFound && defaultCollectionIsLocked()) {
        result.outcome = Outcome::unavailable;
        result.message = QStringLiteral("the keyring is locked");
    }
    return reported(std::move(result));
}

Keyring::Result Keyring::write(const QString& service, const QString& account, const QByteArray& data) {
    return reported(perform(Operation::write, service, account, data));
}

Keyring::Result Keyring::remove(const QString& service, const QString& account) {
    return reported(perform(Operation::remove, service, account, {}));
}

Keyring::Result Keyring::perform(Operation operation, const QString& service, const QString& account,
                                 const QByteArray& data) {
    auto pending = std::make_shared<Pending>();
    QMetaObject::invokeMethod(
        KeyringThread::worker(),
        [pending, operation, service, account, data] {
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
                             [pending, operation](QKeychain::Job* finished) {
                                 pending->result = resultOf(finished, operation == Operation::read);
                                 pending->done.release();
                             });
            job->start();
        },
        Qt::QueuedConnection);
    if (!pending->done.tryAcquire(1, timeoutMilliseconds_)) {
        Result timedOut;
        timedOut.message = QStringLiteral("the keyring did not answer in time");
        return timedOut;
    }
    return pending->result;
}

bool Keyring::defaultCollectionIsLocked() const {
    // Only the Secret Service hides locked items; another backend (KWallet)
    // reports its own failures.
    if (!bus_.isConnected() || !bus_.interface() || !bus_.interface()->isServiceRegistered(secretService))
        return false;
    auto alias = QDBusMessage::createMethodCall(secretService, secretServicePath,
                                                QStringLiteral("org.freedesktop.Secret.Service"),
                                                QStringLiteral("ReadAlias"));
    alias << QStringLiteral("default");
    const QDBusMessage aliasReply = bus_.call(alias, QDBus::Block, probeTimeoutMilliseconds);
    if (aliasReply.type() != QDBusMessage::ReplyMessage || aliasReply.arguments().isEmpty()) return true;
    const QString collection = aliasReply.arguments().constFirst().value<QDBusObjectPath>().path();
    // No default collection: there is nowhere our items could hide.
    if (collection.isEmpty() || collection == "/") return false;

    auto locked = QDBusMessage::createMethodCall(
        secretService, collection, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    locked << QStringLiteral("org.freedesktop.Secret.Collection") << QStringLiteral("Locked");
    const QDBusMessage lockedReply = bus_.call(locked, QDBus::Block, probeTimeoutMilliseconds);
    if (lockedReply.type() != QDBusMessage::ReplyMessage || lockedReply.arguments().isEmpty()) return true;
    return lockedReply.arguments().constFirst().value<QDBusVariant>().variant().toBool();
}

Keyring::Result Keyring::reported(Result result) {
    if (result.outcome == Outcome::unavailable && !toldUnavailable_) {
        toldUnavailable_ = true;
        if (onUnavailable_) onUnavailable_();
    }
    return result;
}

}  // namespace tolvik
