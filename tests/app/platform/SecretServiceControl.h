#pragma once

#include <QByteArray>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QProcess>
#include <QString>
#include <QThread>
#include <QTimer>
#include <csignal>
#include <cstdlib>

// Steers the private session's gnome-keyring (scripts/test-session.sh) the way
// a user or the system would: lock the login collection, unlock it with the
// session's throwaway password, or stop the keyring altogether.
namespace tolvik::testing {

struct SecretServiceSecret {
    QDBusObjectPath session;
    QByteArray parameters;
    QByteArray value;
    QString contentType;
};

inline QDBusArgument& operator<<(QDBusArgument& argument, const SecretServiceSecret& secret) {
    argument.beginStructure();
    argument << secret.session << secret.parameters << secret.value << secret.contentType;
    argument.endStructure();
    return argument;
}

inline const QDBusArgument& operator>>(const QDBusArgument& argument, SecretServiceSecret& secret) {
    argument.beginStructure();
    argument >> secret.session >> secret.parameters >> secret.value >> secret.contentType;
    argument.endStructure();
    return argument;
}

}  // namespace tolvik::testing

Q_DECLARE_METATYPE(tolvik::testing::SecretServiceSecret)

namespace tolvik::testing {

class SecretServiceControl {
public:
    static constexpr const char* service = "org.freedesktop.secrets";
    static constexpr const char* loginCollection = "/org/freedesktop/secrets/collection/login";

    SecretServiceControl() { qDBusRegisterMetaType<SecretServiceSecret>(); }

    QDBusConnection bus() const { return QDBusConnection::sessionBus(); }

    bool isRunning() const { return bus().interface()->isServiceRegistered(QString::fromLatin1(service)); }

    bool isLocked() const {
        auto get = QDBusMessage::createMethodCall(service, loginCollection, "org.freedesktop.DBus.Properties",
                                                  "Get");
        get << QStringLiteral("org.freedesktop.Secret.Collection") << QStringLiteral("Locked");
        const auto reply = bus().call(get);
        return reply.type() == QDBusMessage::ReplyMessage &&
               reply.arguments().value(0).value<QDBusVariant>().variant().toBool();
    }

    bool lock() const {
        auto call = QDBusMessage::createMethodCall(service, "/org/freedesktop/secrets",
                                                   "org.freedesktop.Secret.Service", "Lock");
        call << QVariant::fromValue(QList<QDBusObjectPath>{QDBusObjectPath(loginCollection)});
        return bus().call(call).type() == QDBusMessage::ReplyMessage && isLocked();
    }

    // Unlocks without a prompt, through gnome-keyring's own interface and a
    // plain-text transfer session (acceptable on a private bus only).
    bool unlock() const {
        const char* password = std::getenv("TOLVIK_TEST_KEYRING_PASSWORD");
        if (!password) return false;
        auto open = QDBusMessage::createMethodCall(service, "/org/freedesktop/secrets",
                                                   "org.freedesktop.Secret.Service", "OpenSession");
        open << QStringLiteral("plain") << QVariant::fromValue(QDBusVariant(QString()));
        const auto opened = bus().call(open);
        if (opened.type() != QDBusMessage::ReplyMessage || opened.arguments().size() < 2) return false;
        SecretServiceSecret secret{opened.arguments().at(1).value<QDBusObjectPath>(),
                                   {},
                                   QByteArray(password),
                                   QStringLiteral("text/plain")};
        auto unlock = QDBusMessage::createMethodCall(
            service, "/org/freedesktop/secrets", "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface",
            "UnlockWithMasterPassword");
        unlock << QVariant::fromValue(QDBusObjectPath(loginCollection)) << QVariant::fromValue(secret);
        return bus().call(unlock).type() == QDBusMessage::ReplyMessage && !isLocked();
    }

    // Freezes the keyring daemon: it stays on the bus and answers nothing, like
    // a Secret Service that hangs.
    bool pause() const { return signalDaemon(SIGSTOP); }
    bool resume() const { return signalDaemon(SIGCONT); }
    // A keyring on a busy machine: frozen now, answering `milliseconds` later
    // (once the event loop runs), what was asked meanwhile included.
    bool slowDown(int milliseconds) const {
        if (!pause()) return false;
        QTimer::singleShot(milliseconds, [this] { resume(); });
        return true;
    }

    // Starts a keyring daemon again after stop(), on the same keyrings and
    // unlocked with the session's password, as a desktop restarts it.
    bool start() const {
        const char* password = std::getenv("TOLVIK_TEST_KEYRING_PASSWORD");
        if (!password || isRunning()) return false;
        QProcess daemon;
        daemon.start(QStringLiteral("gnome-keyring-daemon"),
                     {QStringLiteral("--unlock"), QStringLiteral("--components=secrets"),
                      QStringLiteral("--daemonize")});
        if (!daemon.waitForStarted()) return false;
        daemon.write(password);
        daemon.closeWriteChannel();
        if (!daemon.waitForFinished(10'000)) return false;
        for (int i = 0; i < 100 && !isRunning(); ++i) QThread::msleep(50);
        return isRunning();
    }

    // Ends the keyring daemon, as on a desktop without one.
    bool stop() const {
        const auto pid = bus().interface()->servicePid(QString::fromLatin1(service));
        if (!pid.isValid() || pid.value() == 0) return false;
        ::kill(static_cast<pid_t>(pid.value()), SIGTERM);
        for (int i = 0; i < 50 && isRunning(); ++i) QThread::msleep(100);
        return !isRunning();
    }

    // Ends the keyring daemon at once, frozen or not, as a crash does: what it
    // was asked fails with the connection.
    bool crash() const {
        if (!signalDaemon(SIGKILL)) return false;
        for (int i = 0; i < 50 && isRunning(); ++i) QThread::msleep(100);
        return !isRunning();
    }

private:
    bool signalDaemon(int signal) const {
        const auto pid = bus().interface()->servicePid(QString::fromLatin1(service));
        return pid.isValid() && pid.value() != 0 && ::kill(static_cast<pid_t>(pid.value()), signal) == 0;
    }
};

}  // namespace tolvik::testing
