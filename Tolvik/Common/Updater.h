#pragma once

#include <QNetworkAccessManager>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <functional>
#include <optional>

class QMessageBox;

namespace tolvik {

class Preferences;

// Tells the user about new versions of Tolvik. It never installs anything: a
// packaged program is updated by its package manager, so a found update is
// only announced, with its release notes.
//
// The versions come from an update feed (the build setting
// TOLVIK_UPDATE_FEED_URL, https only, or http to this machine), a JSON
// document:
//   {"releases": [{"version": "1.4.0", "channel": "beta", "notes": "https://…"}]}
// A release without "channel" is on the default channel; "beta" releases count
// only while the user receives beta updates. Without a feed nothing is checked
// and "Check for Updates…" says why it cannot run.
//
// Scheduled checks (at start and every day, while automatic checks are on)
// that find an update raise `hasPendingUpdate`, which the status menu and the
// popover show; a check the user starts shows its result at once and never
// raises the flag. Attending to an update (its window opens) or ending it
// (the window closes) clears the flag. Main thread only.
class Updater final : public QObject {
    Q_OBJECT
public:
    struct Release {
        QString version;
        QString channel;  // empty: the default channel
        QUrl notes;       // https only; empty when the feed gave none
        bool operator==(const Release&) const = default;
    };
    // What one check found: a newer release, none (up to date), or a failure.
    struct CheckResult {
        std::optional<Release> update;
        QString error;  // non-empty when the feed could not be read
        bool userInitiated = false;
    };
    // Shows the result of a check the user started, or an update the user
    // asked to see. The default shows a window.
    using Presenter = std::function<void(const CheckResult&)>;

    static constexpr int checkIntervalMilliseconds = 24 * 60 * 60 * 1000;

    // `feed`: where releases are listed (invalid: no feed); `currentVersion`:
    // this program's version. Starts a background check at once when
    // automatic checks are on.
    Updater(Preferences& preferences, QUrl feed = configuredFeed(), QString currentVersion = QString(),
            QObject* parent = nullptr);
    ~Updater() override;

    // The build's feed when it is an https URL, or http to this machine.
    static QUrl configuredFeed();

    bool isFeedConfigured() const { return feed_.isValid(); }
    // Why checking is impossible; empty while it is possible.
    QString unavailableReason() const;
    // A feed is configured and no check is running.
    bool canCheckForUpdates() const;

    // A check the user started: its result is presented whatever it is.
    void checkForUpdates();
    // A check nobody waits for: only a found update is kept (pending).
    void checkInBackground();

    bool hasPendingUpdate() const { return hasPendingUpdate_; }
    void setHasPendingUpdate(bool pending);
    const std::optional<Release>& pendingUpdate() const { return pendingUpdate_; }

    bool automaticallyChecksForUpdates() const;
    void setAutomaticallyChecksForUpdates(bool on);
    bool receivesBetaUpdates() const;
    // Turning beta updates on while automatic checks are on checks at once.
    void setReceivesBetaUpdates(bool on);
    // The channels besides the default one: {"beta"} while beta updates are on.
    QSet<QString> allowedChannels() const;

    // The newest release above `current` on the default or an allowed channel.
    static std::optional<Release> newestRelease(const QByteArray& feedDocument, const QString& current,
                                                const QSet<QString>& channels);
    // Numeric dotted comparison ("1.10" after "1.9"); -1, 0 or 1.
    static int compareVersions(const QString& a, const QString& b);

    void setPresenter(Presenter presenter) { present_ = std::move(presenter); }
    // The user opened an update window (the attention that clears the flag).
    void userAttended();
    // The update window closed.
    void sessionFinished();
    // The default presentation: a window with the result (deletes itself on
    // close).
    QMessageBox* presentInWindow(const CheckResult& result);

signals:
    void hasPendingUpdateChanged(bool pending);
    void automaticallyChecksForUpdatesChanged(bool on);
    void receivesBetaUpdatesChanged(bool on);
    void canCheckForUpdatesChanged();

private:
    void check(bool userInitiated);
    void finish(const CheckResult& result);
    void updateSchedule();

    Preferences& preferences_;
    QUrl feed_;
    QString currentVersion_;
    QNetworkAccessManager network_;
    QTimer schedule_;
    bool checking_ = false;
    bool hasPendingUpdate_ = false;
    std::optional<Release> pendingUpdate_;
    Presenter present_;
};

}  // namespace tolvik
