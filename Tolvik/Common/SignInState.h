#pragma once

#include <QObject>
#include <QString>
#include <QUrl>
#include <optional>
#include <set>
#include <string>

#include "Tolvik/Common/OpenURL.h"
#include "TolvikCore/Support/Date.h"

namespace tolvik {

struct ViewContext;

// What the application publishes about browser sign-ins for the views: the
// error of the attempt the user waits on (empty: none), how many sign-ins
// completed in this run, whether this build can sign in at all, and the one
// sign-in the buttons started that has not come back yet. Main thread only.
class SignInState final : public QObject {
    Q_OBJECT
public:
    // Watches the application's key and mouse input, to tell a held key's
    // repeats from deliberate presses.
    explicit SignInState(QObject* parent = nullptr);

    const QString& oauthError() const { return oauthError_; }
    int oauthSignInsCompleted() const { return oauthSignInsCompleted_; }

    void setOAuthError(const QString& error);
    void countCompletedSignIn();

    // Why signing in cannot work in this build (it has no OAuth client id of
    // its own); empty when it can. Set once at launch.
    const QString& unavailableReason() const { return unavailableReason_; }
    void setUnavailableReason(const QString& reason);

    // Shortest time between two openings of the same pending page.
    static constexpr double reopenIntervalSeconds = 1.0;

    // The action of every sign-in button (onboarding, "Add a User",
    // "Re-authorize"), however it was pressed: clears the shown failure and
    // opens the authorization page in the browser. One sign-in at a time:
    // while the last one started has not come back, a further press opens
    // that same page again (the user may have closed it) rather than starting
    // another, at most once a second by the context's clock. A held key's
    // repeats open nothing, and nothing opens in a build that cannot sign in.
    // Returns whether a page was opened.
    bool startSignIn(const ViewContext& context, const OpenURL& open);
    bool isSignInPending() const { return !pendingPage_.isEmpty(); }

    // The browser came back with the callback of sign-in `state`. Returns
    // false when that sign-in's callback was taken already (it completed, or
    // is completing): a second delivery is to be ignored. Taking the callback
    // of the attempt the user waits on ends its pending page, so the next
    // press starts anew.
    bool takeCallback(const std::string& state);
    // The outcome of a taken callback: an empty `failure` is a completed
    // sign-in, counted, which clears any shown error. A failure is shown only
    // when it ends the attempt the user is waiting on, not one they have
    // given up or one from an earlier run. Returns whether it was shown.
    bool settleCallback(const std::string& state, const QString& failure);

    // A view that shows the error closed: the error goes with it.
    void signInViewClosed() { setOAuthError({}); }

signals:
    void oauthErrorChanged();
    void oauthSignInsCompletedChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QString oauthError_;
    int oauthSignInsCompleted_ = 0;
    QString unavailableReason_;
    // The page of the attempt the user waits on, until its callback comes,
    // and that attempt's state, until its outcome is known.
    QUrl pendingPage_;
    std::string awaitedState_;
    std::optional<Date> lastOpened_;
    // Sign-ins whose callback was taken in this run.
    std::set<std::string> takenStates_;
    // A held key is repeating: what it presses was pressed by its first press.
    bool keyRepeating_ = false;
};

}  // namespace tolvik
