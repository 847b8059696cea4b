#pragma once

#include <QByteArray>
#include <QDBusConnection>
#include <QString>
#include <functional>
#include <memory>

namespace tolvik {

// The user's keyring (Secret Service or KWallet, through QtKeychain), used
// synchronously. QtKeychain works asynchronously and needs a running event
// loop; the store ports are synchronous and called from inside the engine's
// code, where a nested event loop would resume other coroutines in the middle
// of it. So every operation runs on the process's keyring thread while the
// caller waits for it, without processing events.
//
// QtKeychain never falls back to a plain-text file here.
//
// Thread: one caller at a time (the main thread). Ownership: shared by the
// keychain stores; the keyring thread ends with the application object.
class Keyring final {
public:
    enum class Outcome {
        ok,
        notFound,     // the keyring answered: there is no such item
        unavailable,  // no keyring, a locked keyring, a refused prompt, a time-out…
    };
    struct Result {
        Outcome outcome = Outcome::unavailable;
        QByteArray data;  // the item's bytes after a successful read
        QString message;  // the keyring's description of a failure (never a secret)
    };

    // `bus`: where the Secret Service is asked whether its default collection
    // is locked (a locked collection hides its items instead of failing).
    // `timeoutMilliseconds`: how long one operation may take, an unlock
    // prompt included.
    explicit Keyring(QDBusConnection bus = QDBusConnection::sessionBus(), int timeoutMilliseconds = 60'000);
    ~Keyring();
    Keyring(const Keyring&) = delete;
    Keyring& operator=(const Keyring&) = delete;

    Result read(const QString& service, const QString& account);
    Result write(const QString& service, const QString& account, const QByteArray& data);
    Result remove(const QString& service, const QString& account);

    // Called once per process, on the main thread, the first time an operation
    // finds the keyring unusable.
    void setOnUnavailable(std::function<void()> callback) { onUnavailable_ = std::move(callback); }

private:
    enum class Operation { read, write, remove };
    Result perform(Operation operation, const QString& service, const QString& account,
                   const QByteArray& data);
    bool defaultCollectionIsLocked() const;
    Result reported(Result result);

    QDBusConnection bus_;
    int timeoutMilliseconds_;
    std::function<void()> onUnavailable_;
    bool toldUnavailable_ = false;
};

}  // namespace tolvik
