/*
 * Lets a lock file decide which process is primary and carries the URLs of later ones to it over a
 * local socket. start() either takes the lock and listens, or sends its URLs to the holder, trying
 * both in turn until a deadline. In the primary, accept() gathers each connection's bytes and
 * emits the parsed URLs once the sender disconnects. listen() removes the socket file at its path,
 * so it must run only with the lock held.
 */
#include "Tolvik/Platform/SingleInstance.h"

#include <sys/socket.h>
#include <unistd.h>
#include <QDeadlineTimer>
#include <QDir>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>

namespace tolvik {

namespace {

constexpr int handOffMilliseconds = 5'000;
constexpr int readMilliseconds = 5'000;

// The kernel supplies the peer's user id, so nothing the peer sends affects the answer. A missing
// descriptor or a failed query counts as another user.
bool isSameUser(const QLocalSocket& socket) {
    const qintptr descriptor = socket.socketDescriptor();
    if (descriptor < 0) return false;
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (getsockopt(static_cast<int>(descriptor), SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0)
        return false;
    return credentials.uid == getuid();
}

// Bad lines are dropped one by one and the others kept. The empty piece after the last newline is
// skipped, so an empty message gives an empty list.
QList<QUrl> parseMessage(const QByteArray& message) {
    QList<QUrl> urls;
    for (const QByteArray& line : message.split('\n')) {
        if (line.isEmpty()) continue;
        const QUrl url = QUrl::fromEncoded(line, QUrl::StrictMode);
        if (url.isValid() && !url.scheme().isEmpty()) urls << url;
    }
    return urls;
}

QByteArray messageOf(const QList<QUrl>& urls) {
    QByteArray message;
    for (const QUrl& url : urls) {
        // The encoded form has no raw newline, so '\n' can separate the URLs. The first line that
        // would exceed the limit ends the message, even if a later one is shorter.
        const QByteArray line = url.toEncoded() + '\n';
        // URLs that no longer fit are left out whole rather than cut.
        if (message.size() + line.size() > SingleInstance::maxMessageBytes) break;
        message += line;
    }
    return message;
}

}  // namespace

QList<QUrl> urlsInArguments(const QStringList& arguments) {
    QList<QUrl> urls;
    for (const QString& argument : arguments) {
        const QUrl url(argument, QUrl::StrictMode);
        // Schemes of one letter are refused, so a path such as "c:/notes" isn't taken for a URL.
        if (url.isValid() && url.scheme().size() > 1 && argument.contains(QStringLiteral(":"))) urls << url;
    }
    return urls;
}

SingleInstance::SingleInstance(QString name, QString folder, QObject* parent)
    : QObject(parent), folder_(std::move(folder)) {
    if (folder_.isEmpty()) folder_ = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    socketPath_ = QDir(folder_).filePath(name + QStringLiteral(".socket"));
    lock_ = std::make_unique<QLockFile>(QDir(folder_).filePath(name + QStringLiteral(".lock")));
    // Only a lock whose process is gone is stale.
    lock_->setStaleLockTime(0);
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&server_, &QLocalServer::newConnection, this, &SingleInstance::accept);
}

SingleInstance::~SingleInstance() {
    server_.close();
}

// True means the waiting is over, not that the lock was won: another process may hold it. start()
// tells the two apart.
bool SingleInstance::waitForReplacedInstance(qint64 replacing) {
    QDeadlineTimer deadline(replaceTimeout_);
    while (!deadline.hasExpired()) {
        if (lock_->tryLock(0)) return true;
        qint64 holder = 0;
        QString host, application;
        // Someone else got in between: let the usual hand-off reach it. A lock
        // file that cannot be read is being replaced right now; look again.
        if (lock_->getLockInfo(&holder, &host, &application) && holder != replacing) return true;
        // Short steps: this is the only time nobody serves the socket.
        QThread::msleep(10);
    }
    return false;
}

void SingleInstance::stopAcceptingHandOffs() {
    server_.close();
}

SingleInstance::Role SingleInstance::start(const QList<QUrl>& urls, std::optional<qint64> replacing) {
    if (replacing && !waitForReplacedInstance(*replacing)) return Role::failed;
    // isLocked() comes first because waitForReplacedInstance() may already have taken the lock.
    if (lock_->isLocked() || lock_->tryLock(0)) return listen() ? Role::primary : Role::failed;

    // The running instance may still be starting: try until it listens.
    const QByteArray message = messageOf(urls);
    QDeadlineTimer deadline(handOffMilliseconds);
    while (!deadline.hasExpired()) {
        QLocalSocket socket;
        socket.connectToServer(socketPath_);
        if (socket.waitForConnected(static_cast<int>(deadline.remainingTime()))) {
            socket.write(message);
            // Without URLs the message is empty and there is nothing to wait for;
            // waitForBytesWritten() would report false, though the hand-off worked.
            const bool written = socket.bytesToWrite() == 0 ||
                                 socket.waitForBytesWritten(static_cast<int>(deadline.remainingTime()));
            // Disconnecting marks the end of the message: the primary parses only then.
            socket.disconnectFromServer();
            if (socket.state() != QLocalSocket::UnconnectedState)
                socket.waitForDisconnected(static_cast<int>(deadline.remainingTime()));
            if (written) return Role::handedOff;
        }
        // The lock's holder may have died since: take over its place.
        if (lock_->tryLock(0)) return listen() ? Role::primary : Role::failed;
        QThread::msleep(100);
    }
    return Role::failed;
}

bool SingleInstance::listen() {
    // A socket file left by a crashed instance (we hold the lock, so no live
    // instance serves it).
    QLocalServer::removeServer(socketPath_);
    return server_.listen(socketPath_);
}

void SingleInstance::accept() {
    while (QLocalSocket* socket = server_.nextPendingConnection()) {
        if (!isSameUser(*socket)) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        auto buffer = std::make_shared<QByteArray>();
        auto* timer = new QTimer(socket);
        timer->setSingleShot(true);
        connect(timer, &QTimer::timeout, socket, [socket] { socket->abort(); });
        connect(socket, &QLocalSocket::readyRead, socket, [socket, buffer] {
            *buffer += socket->readAll();
            if (buffer->size() > maxMessageBytes) socket->abort();
        });
        connect(socket, &QLocalSocket::disconnected, this, [this, socket, buffer, timer] {
            // The timer doubles as a flag: being single-shot, it is inactive once it has fired, so
            // a connection aborted by the timeout counts as incomplete.
            const bool complete = timer->isActive() && buffer->size() <= maxMessageBytes;
            timer->stop();
            if (complete) {
                *buffer += socket->readAll();
                // The last read can push the buffer past the limit, so the size is checked again.
                if (buffer->size() <= maxMessageBytes) emit urlsReceived(parseMessage(*buffer));
            }
            socket->deleteLater();
        });
        // Set once per connection and not restarted by reads, so a slow trickle of bytes doesn't
        // extend the limit.
        timer->start(readMilliseconds);
    }
}

}  // namespace tolvik
