/*
 * Fetches a JSON list of releases, picks the newest one above the running version, and then either
 * presents the result or raises a flag. The timer, the constructor, a settings change and the user
 * all enter through check(), which lets one request run at a time. The reply ends in finish(),
 * which branches on who asked. The user's two choices are read from the preferences at each use,
 * so no member has to be kept in step with them. Choosing and ordering releases depend on
 * arguments alone, not on the object's state.
 */
#include "Tolvik/Common/Updater.h"

#include <QApplication>
#include <QDesktopServices>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>
#include <QNetworkReply>
#include <QPushButton>

#include "Tolvik/Common/MessageBox.h"
#include "Tolvik/Common/Preferences.h"
#include "Tolvik/Display/QtText.h"
#include "TolvikCore/Support/BuildInfo.h"
#include "TolvikCore/Support/EndpointOverride.h"
#include "TolvikCore/Support/Log.h"

namespace tolvik {

namespace {

// The two keys name stored user choices: renaming one makes an existing choice read as its default
// again.
const QString automaticChecksKey = QStringLiteral("automaticallyChecksForUpdates");
const QString betaKey = QStringLiteral("receivesBetaUpdates");
// Matched case-sensitively against a release's "channel" in the feed.
const QString betaChannel = QStringLiteral("beta");
constexpr int feedTimeoutMilliseconds = 30'000;
// A feed is a short list; anything larger is not one.
constexpr qint64 maxFeedBytes = 1024 * 1024;

// Credentials in the URL are refused, and plain http passes only for a loopback host. The
// constructor applies this to its argument too, so a feed passed in directly gets no exemption.
bool isAcceptableFeed(const QUrl& url) {
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty()) return false;
    const QString scheme = url.scheme().toLower();
    return scheme == "https" || (scheme == "http" && isLoopbackHost(url.host().toStdString()));
}

// "1.10.2-beta.1+build.7" → numbers {1, 10, 2} and pre-release "beta.1"; the
// build metadata after "+" plays no part in the order.
std::pair<QList<int>, QString> versionParts(const QString& version) {
    // With no "+", indexOf gives -1, and left(-1) returns the whole string.
    const QString withoutBuild = version.left(version.indexOf('+'));
    const qsizetype dash = withoutBuild.indexOf('-');
    const QString core = dash < 0 ? withoutBuild : withoutBuild.left(dash);
    QList<int> numbers;
    // A part that is not a number counts as 0, so "1.x" gives {1, 0}.
    for (const QString& part : core.split('.')) numbers << part.toInt();
    return {numbers, dash < 0 ? QString() : withoutBuild.mid(dash + 1)};
}

// Pre-release identifiers in semantic-versioning order: numbers by value
// ("beta.10" after "beta.9"), numbers before words, words by their characters,
// and a shorter list before a longer one that it begins.
int comparePreRelease(const QString& a, const QString& b) {
    const QStringList partsA = a.split('.');
    const QStringList partsB = b.split('.');
    for (qsizetype i = 0; i < std::min(partsA.size(), partsB.size()); ++i) {
        bool numericA = false, numericB = false;
        const qulonglong x = partsA[i].toULongLong(&numericA);
        const qulonglong y = partsB[i].toULongLong(&numericB);
        if (numericA && numericB) {
            if (x != y) return x < y ? -1 : 1;
        } else if (numericA != numericB) {
            // Exactly one side is a number here, and it sorts first: "beta.2" comes before
            // "beta.rc".
            return numericA ? -1 : 1;
        } else if (const int order = QString::compare(partsA[i], partsB[i], Qt::CaseSensitive); order != 0) {
            return order < 0 ? -1 : 1;
        }
    }
    // All shared identifiers were equal, so length decides: "beta" comes before "beta.1".
    if (partsA.size() == partsB.size()) return 0;
    return partsA.size() < partsB.size() ? -1 : 1;
}

}  // namespace

// An unacceptable feed is stored as an empty QUrl, which is what isFeedConfigured() tests. The
// first check starts in here, before anyone can connect to this object, so its opening
// canCheckForUpdatesChanged reaches no one; owners read canCheckForUpdates() for the initial
// state.
Updater::Updater(Preferences& preferences, QUrl feed, QString currentVersion, QObject* parent)
    : QObject(parent),
      preferences_(preferences),
      feed_(isAcceptableFeed(feed) ? std::move(feed) : QUrl()),
      currentVersion_(currentVersion.isEmpty() ? QString::fromUtf8(buildinfo::version)
                                               : std::move(currentVersion)),
      present_([this](const CheckResult& result) { presentInWindow(result); }) {
    schedule_.setInterval(checkIntervalMilliseconds);
    connect(&schedule_, &QTimer::timeout, this, &Updater::checkInBackground);
    updateSchedule();
    if (isFeedConfigured() && automaticallyChecksForUpdates()) checkInBackground();
}

Updater::~Updater() = default;

QUrl Updater::configuredFeed() {
    const QUrl url(QString::fromUtf8(buildinfo::updateFeedURL), QUrl::StrictMode);
    return isAcceptableFeed(url) ? url : QUrl();
}

QString Updater::unavailableReason() const {
    if (isFeedConfigured()) return {};
    return qtr("This build has no update feed: Tolvik is updated by your package manager.");
}

bool Updater::canCheckForUpdates() const {
    return isFeedConfigured() && !checking_;
}

void Updater::checkForUpdates() {
    check(true);
}

void Updater::checkInBackground() {
    check(false);
}

// Does nothing without a feed or while another check runs. From the moment checking_ is set,
// finish() must be reached, since it alone clears the flag and lets later checks run.
void Updater::check(bool userInitiated) {
    if (!canCheckForUpdates()) return;
    checking_ = true;
    emit canCheckForUpdatesChanged();
    QNetworkRequest request(feed_);
    request.setTransferTimeout(feedTimeoutMilliseconds);
    request.setRawHeader("Accept", "application/json");
    QNetworkReply* reply = network_.get(request);
    // Aborting makes the reply finish with an error, so an oversized body takes the failure path
    // below and is never parsed.
    connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64) {
        if (received > maxFeedBytes) reply->abort();
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply, userInitiated] {
        reply->deleteLater();
        CheckResult result;
        result.userInitiated = userInitiated;
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // A reply can succeed in Qt's eyes and still carry no feed: status 204 has no network
        // error and is reported as "HTTP 204".
        if (reply->error() != QNetworkReply::NoError || status != 200) {
            result.error = reply->error() != QNetworkReply::NoError ? reply->errorString()
                                                                    : QStringLiteral("HTTP %1").arg(status);
        } else {
            // The channels are read when the reply arrives, so a beta setting changed during the
            // request already counts.
            result.update = newestRelease(reply->readAll(), currentVersion_, allowedChannels());
        }
        finish(result);
    });
}

void Updater::finish(const CheckResult& result) {
    // Cleared before the signal and the presenter run, so either may start another check.
    checking_ = false;
    emit canCheckForUpdatesChanged();
    if (!result.error.isEmpty())
        logNotice(LogCategory::engine, "Couldn't check for updates: " + result.error.toStdString());
    if (result.userInitiated) {
        // A check that finds nothing leaves the release found earlier in place.
        if (result.update) pendingUpdate_ = result.update;
        if (present_) present_(result);
        return;
    }
    if (result.update) {
        // Stored before the flag is raised, so a slot on hasPendingUpdateChanged already reads
        // this release.
        pendingUpdate_ = result.update;
        setHasPendingUpdate(true);
    }
}

void Updater::setHasPendingUpdate(bool pending) {
    if (pending == hasPendingUpdate_) return;
    hasPendingUpdate_ = pending;
    emit hasPendingUpdateChanged(pending);
}

void Updater::userAttended() {
    setHasPendingUpdate(false);
}

void Updater::sessionFinished() {
    setHasPendingUpdate(false);
}

bool Updater::automaticallyChecksForUpdates() const {
    return preferences_.value(automaticChecksKey, true).toBool();
}

void Updater::setAutomaticallyChecksForUpdates(bool on) {
    // Compares with the effective value, default included: turning checks on when nothing is
    // stored writes nothing and emits nothing.
    if (on == automaticallyChecksForUpdates()) return;
    preferences_.setValue(automaticChecksKey, on);
    updateSchedule();
    emit automaticallyChecksForUpdatesChanged(on);
}

bool Updater::receivesBetaUpdates() const {
    return preferences_.value(betaKey, false).toBool();
}

void Updater::setReceivesBetaUpdates(bool on) {
    if (on == receivesBetaUpdates()) return;
    // Must be stored before the check below, whose allowedChannels() reads it back.
    preferences_.setValue(betaKey, on);
    emit receivesBetaUpdatesChanged(on);
    // The beta channel is consulted now rather than at the next scheduled check.
    if (on && automaticallyChecksForUpdates()) checkInBackground();
}

QSet<QString> Updater::allowedChannels() const {
    return receivesBetaUpdates() ? QSet<QString>{betaChannel} : QSet<QString>{};
}

// Starting a running timer begins its interval anew, so the next check is a full day after this
// call.
void Updater::updateSchedule() {
    if (isFeedConfigured() && automaticallyChecksForUpdates())
        schedule_.start();
    else
        schedule_.stop();
}

// Missing numbers count as 0, so "1.4" equals "1.4.0". For "1.10" and "1.9.5" the second pair, 10
// and 9, decides and gives 1. Suffixes matter only when all numbers are equal.
int Updater::compareVersions(const QString& a, const QString& b) {
    const auto [numbersA, suffixA] = versionParts(a);
    const auto [numbersB, suffixB] = versionParts(b);
    for (qsizetype i = 0; i < std::max(numbersA.size(), numbersB.size()); ++i) {
        const int x = numbersA.value(i, 0), y = numbersB.value(i, 0);
        if (x != y) return x < y ? -1 : 1;
    }
    // A pre-release comes before its release.
    if (suffixA == suffixB) return 0;
    if (suffixA.isEmpty()) return 1;
    if (suffixB.isEmpty()) return -1;
    return comparePreRelease(suffixA, suffixB);
}

std::optional<Updater::Release> Updater::newestRelease(const QByteArray& feedDocument, const QString& current,
                                                       const QSet<QString>& channels) {
    // Each step yields an empty value when the JSON does not parse or has another shape, so such a
    // document lists no releases.
    const QJsonArray releases = QJsonDocument::fromJson(feedDocument).object().value("releases").toArray();
    std::optional<Release> newest;
    for (const QJsonValue& entry : releases) {
        const QJsonObject object = entry.toObject();
        Release release{object.value("version").toString(), object.value("channel").toString(), {}};
        // "v1.4.0" would be read as 0.4.0, because "v1" is not a number, so such entries are
        // skipped.
        if (release.version.isEmpty() || !release.version.front().isDigit()) continue;
        // The channel decides, not the suffix: "1.5.0-beta.1" without a channel is offered to
        // everyone.
        if (!release.channel.isEmpty() && !channels.contains(release.channel)) continue;
        const QUrl notes(object.value("notes").toString(), QUrl::StrictMode);
        // A link that is not https is dropped, but its release still counts.
        if (notes.isValid() && notes.scheme() == "https") release.notes = notes;
        if (compareVersions(release.version, current) <= 0) continue;
        // The feed may be in any order; of two equal versions the first is kept.
        if (!newest || compareVersions(release.version, newest->version) > 0) newest = release;
    }
    return newest;
}

QMessageBox* Updater::presentInWindow(const CheckResult& result) {
    QMessageBox* box = makeMessageBox();
    QPushButton* notes = nullptr;
    if (result.update) {
        box->setIcon(QMessageBox::Information);
        box->setText(qtr("Tolvik %s is available.", {result.update->version}));
        box->setInformativeText(
            qtr("You have Tolvik %s. Update it with your system's package manager.", {currentVersion_}));
        if (!result.update->notes.isEmpty())
            notes = box->addButton(qtr("Release Notes"), QMessageBox::ActionRole);
    } else if (!result.error.isEmpty()) {
        box->setIcon(QMessageBox::Warning);
        box->setText(qtr("Couldn't check for updates."));
        box->setInformativeText(result.error);
    } else {
        box->setIcon(QMessageBox::Information);
        box->setText(qtr("You're up to date."));
        box->setInformativeText(qtr("Tolvik %s is the newest version available.", {currentVersion_}));
    }
    box->addButton(QMessageBox::Ok);
    // Copied because the click comes after this call returns, when `result` may be gone.
    const QUrl notesURL = result.update ? result.update->notes : QUrl();
    connect(box, &QMessageBox::buttonClicked, box, [notes, notesURL](QAbstractButton* button) {
        // `notes` stays null when there is no such button, and a clicked button never equals null.
        if (button == notes) QDesktopServices::openUrl(notesURL);
    });
    connect(box, &QMessageBox::finished, this, &Updater::sessionFinished);
    box->show();
    box->raise();
    box->activateWindow();
    if (result.update) userAttended();
    return box;
}

}  // namespace tolvik
