#pragma once

#include <QList>
#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QString>
#include <QUrl>
#include <memory>
#include <optional>

namespace tolvik {

// One Tolvik per user: the first process holds a lock file and listens on a
// local socket in the user's runtime folder; a later process hands its URLs
// (a tolvik:// link from the browser or the widget) to the first one and exits.
//
// The socket is user-only (owner permissions in a folder that is the user's
// own), and a connection from another user id is dropped unread. A hand-off is
// one message of at most `maxMessageBytes`, one URL per line, read within a few
// seconds; anything longer or slower is dropped.
//
// Thread: main thread.
class SingleInstance final : public QObject {
    Q_OBJECT
public:
    static constexpr qsizetype maxMessageBytes = 64 * 1024;

    // `folder`: where the lock and the socket live (default: $XDG_RUNTIME_DIR,
    // else a user-only folder in the temporary folder); `name` tells
    // instances of different builds apart.
    explicit SingleInstance(QString name, QString folder = {}, QObject* parent = nullptr);
    ~SingleInstance() override;

    enum class Role { primary, handedOff, failed };

    // How long a relaunched instance waits for the one it replaces to end.
    static constexpr int replaceMilliseconds = 15'000;

    // Becomes the primary instance, or hands `urls` to the running one. A
    // failed hand-off (the running one does not answer) reports failed.
    //
    // `replacing`: the process id of the instance this one was started to
    // replace (a relaunch). While that process holds the lock, this one waits
    // for it to end instead of handing off to it, so the pair never leaves
    // nobody running and never runs two at once. If another instance got the
    // lock first, the URLs go to that one as usual; if the replaced one is
    // still running after `replaceMilliseconds`, this reports failed.
    Role start(const QList<QUrl>& urls, std::optional<qint64> replacing = std::nullopt);

    // Closes the hand-off socket (when quitting): a later instance then waits
    // for the lock rather than handing its URLs to a process that is ending.
    void stopAcceptingHandOffs();
    void setReplaceTimeout(int milliseconds) { replaceTimeout_ = milliseconds; }

    const QString& socketPath() const { return socketPath_; }

signals:
    // URLs another process handed over (primary only); none when it was
    // started without any.
    void urlsReceived(const QList<QUrl>& urls);

private:
    bool listen();
    void accept();
    bool waitForReplacedInstance(qint64 replacing);

    QString folder_;
    QString socketPath_;
    std::unique_ptr<QLockFile> lock_;
    QLocalServer server_;
    int replaceTimeout_ = replaceMilliseconds;
};

// The URLs among a program's arguments (those that parse with a scheme).
QList<QUrl> urlsInArguments(const QStringList& arguments);

}  // namespace tolvik
