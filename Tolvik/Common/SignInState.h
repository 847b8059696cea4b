#pragma once

#include <QObject>
#include <QString>
#include <QUrl>
#include <functional>

namespace tolvik {

class MonitorEngine;

// What the application publishes about browser sign-ins for the views: the
// last completion's error text (empty: none), how many sign-ins completed in
// this run, whether this build can sign in at all, and the one sign-in the
// buttons started that has not come back yet. Main thread only.
class SignInState final : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    const QString& oauthError() const { return oauthError_; }
    int oauthSignInsCompleted() const { return oauthSignInsCompleted_; }

    void setOAuthError(const QString& error);
    void countCompletedSignIn();

    // Why signing in cannot work in this build (it has no OAuth client id of
    // its own); empty when it can. Set once at launch.
    const QString& unavailableReason() const { return unavailableReason_; }
    void setUnavailableReason(const QString& reason);

    // The action of every sign-in button (onboarding, "Add a User",
    // "Re-authorize"): clears the shown failure and opens the authorization
    // page in the browser. One sign-in at a time: while the last one started
    // has not come back, a further press opens that same page again (the user
    // may have closed it) rather than starting another. Does nothing when the
    // build cannot sign in. Returns whether a page was opened.
    bool startSignIn(MonitorEngine& engine, const std::function<void(const QUrl&)>& open);
    bool isSignInPending() const { return !pendingPage_.isEmpty(); }
    // The browser came back (whatever the outcome): the next press starts anew.
    void endPendingSignIn() { pendingPage_.clear(); }

signals:
    void oauthErrorChanged();
    void oauthSignInsCompletedChanged();

private:
    QString oauthError_;
    int oauthSignInsCompleted_ = 0;
    QString unavailableReason_;
    QUrl pendingPage_;
};

}  // namespace tolvik
