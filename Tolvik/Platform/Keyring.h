#pragma once

#include <QByteArray>
#include <QDBusConnection>
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>
#include <map>
#include <memory>

namespace tolvik {

// The user's keyring (Secret Service or KWallet, through QtKeychain), used
// synchronously but never for long. QtKeychain works asynchronously and needs
// a running event loop; the store ports are synchronous and called from inside
// the engine's code, where a nested event loop would resume other coroutines
// in the middle of it. So every operation runs on the process's keyring thread
// while the caller waits without processing events, but only a short while
// (`waitMilliseconds`): a Secret Service that hangs, or an unlock prompt left
// open, must not freeze the application. An operation that does not answer in
// time reports `unavailable` and finishes on its own; until it has, every
// further operation reports `unavailable` at once instead of queueing behind
// it. When it finishes, or when the Secret Service reappears on the bus or
// changes a collection (an unlock), `answering` is called so that what failed
// meanwhile can be tried again.
//
// QtKeychain never falls back to a plain-text file here.
//
// Thread: main thread only. Ownership: shared by the keychain stores; the
// keyring thread ends with the application object.
class Keyring final : public QObject {
    Q_OBJECT
public:
    enum class Outcome {
        ok,
        notFound,     // the keyring answered: there is no such item
        unavailable,  // no keyring, a locked keyring, a refused prompt, no answer in time…
    };
    struct Result {
        Outcome outcome = Outcome::unavailable;
        QByteArray data;            // the item's bytes after a successful read
        QString message;            // the keyring's description of a failure (never a secret)
        bool notAnswering = false;  // unavailable because it did not answer in time
    };

    // What one call may hold the main thread for. A healthy Secret Service
    // answers a read or a write in a few milliseconds.
    static constexpr int defaultWaitMilliseconds = 50;
    // How long an unanswered operation waits before `notAnswering` is called:
    // a slow first answer is not worth telling the user about.
    static constexpr int defaultNoticeMilliseconds = 3'000;
    // The least time between two `answering` calls.
    static constexpr int answeringSpacingMilliseconds = 5'000;

    // `bus`: where the Secret Service is watched and asked whether its default
    // collection is locked (a locked collection hides its items instead of
    // failing).
    explicit Keyring(QDBusConnection bus = QDBusConnection::sessionBus(),
                     int waitMilliseconds = defaultWaitMilliseconds, QObject* parent = nullptr);
    ~Keyring() override;

    Result read(const QString& service, const QString& account);
    Result write(const QString& service, const QString& account, const QByteArray& data);
    Result remove(const QString& service, const QString& account);

    int waitMilliseconds() const { return waitMilliseconds_; }
    // Quitting may wait longer than a running application can.
    void setWaitMilliseconds(int milliseconds) { waitMilliseconds_ = milliseconds; }
    void setNoticeMilliseconds(int milliseconds) { notice_.setInterval(milliseconds); }

    // Whether no operation is left without an answer.
    bool isAnswering() const { return !outstanding_; }
    // Waits up to `milliseconds` for the operation left without an answer;
    // true when none is left. For quitting only.
    bool waitForAnswer(int milliseconds);

    // Called with true when a read finds the keyring unusable (absent, locked,
    // refused), and with false when an operation works again: once each per
    // spell, however often it fails meanwhile. A failed write alone is the
    // caller's to report: it is usually tried again first.
    void setOnUnavailable(std::function<void(bool unavailable)> callback) {
        unavailable_.tell = std::move(callback);
    }
    // Called with true when an operation has been left without an answer for
    // the notice time, and with false when the keyring answers again: once
    // each per stall, however many operations go unanswered meanwhile.
    void setOnNotAnswering(std::function<void(bool notAnswering)> callback) {
        notAnswering_.tell = std::move(callback);
    }
    // Called (posted, never from inside an operation) when the keyring may be
    // usable again after an operation failed: a late answer, a successful
    // operation, the Secret Service appearing or changing a collection.
    void setOnAnswering(std::function<void()> callback) { onAnswering_ = std::move(callback); }

    struct Pending;

private slots:
    void collectionChanged();

private:
    enum class Operation { read, write, remove };
    // A condition the application is told of once as it begins and once as
    // it ends; both posted, so that they arrive in order and never from
    // inside an operation.
    struct Spell {
        bool told = false;
        std::function<void(bool)> tell;
    };
    // Tells whether the condition holds now, when that changed.
    void tell(Spell& spell, bool holds);
    // The keyring answered an operation (whatever it said), or gave a late
    // answer that shows it works.
    void heard();
    Result perform(Operation operation, const QString& service, const QString& account,
                   const QByteArray& data);
    Result reported(Result result, bool isRead);
    void finished(const std::shared_ptr<Pending>& pending);
    // What an operation answered too late tells: kept for the next operation
    // on its item, and whether the keyring works.
    void settleLateAnswer(const Pending& pending);
    void mayAnswerAgain();

    QDBusConnection bus_;
    int waitMilliseconds_;
    QTimer notice_;
    std::shared_ptr<Pending> outstanding_;
    // An operation went unanswered and the keyring has said nothing since.
    bool waiting_ = false;
    // What operations that answered too late found (reads) or wrote, by item,
    // for the next operation on that item.
    std::map<QString, Result> lateReads_;
    std::map<QString, QByteArray> lateWrites_;
    QElapsedTimer lastAnswering_;
    // An operation failed since the last one that worked.
    bool troubled_ = false;
    bool answeringPosted_ = false;
    Spell unavailable_;
    Spell notAnswering_;
    std::function<void()> onAnswering_;
    // Expires with this object; late answers check it before they touch it.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace tolvik
