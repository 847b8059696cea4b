#pragma once

#include <QObject>
#include <QString>
#include <QUrl>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "Tolvik/Common/OpenURL.h"
#include "TolvikCore/Async/Executor.h"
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
    // repeats from deliberate presses. The long-wait notice runs on
    // `executor`'s timers (the engine's, so it keeps the engine's time); none
    // without one.
    explicit SignInState(Executor* executor = nullptr, QObject* parent = nullptr);
    ~SignInState() override;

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
    // How long a sign-in waits for its callback before the views say so.
    static constexpr double longWaitSeconds = 180.0;
    // The desktop's key-repeat delay when it cannot be asked (the X server's own).
    static constexpr int defaultKeyRepeatDelayMilliseconds = 660;

    // The desktop's delay before a held key repeats: a key event that comes
    // within it of the same key's previous one belongs to the same intent.
    void setKeyRepeatDelay(int milliseconds) { keyRepeatDelay_ = milliseconds; }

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

    // Said under the sign-in buttons once the attempt the user waits on has
    // waited `longWaitSeconds` for its callback: what may hold it up. Only a
    // notice: the sign-in stays pending and its callback still completes it.
    // Empty while there is nothing to say.
    const QString& longWaitNotice() const { return longWaitNotice_; }

    // What became of a callback handed to takeCallback.
    enum class Take {
        taken,       // the first of its sign-in: to be completed
        completing,  // its sign-in's first callback is still being completed
        completed,   // its sign-in completed already
        failed,      // its sign-in failed already
    };
    // The browser came back with the callback of sign-in `state`. Anything
    // but `taken` means that sign-in's callback came before: this delivery is
    // to be ignored. Taking the callback of the attempt the user waits on
    // ends its pending page, so the next press starts anew.
    Take takeCallback(const std::string& state);
    // The outcome of a taken callback: an empty `failure` is a completed
    // sign-in, counted, which clears any shown error. A failure is shown only
    // when it ends the attempt the user is waiting on, not one they have
    // given up or one from an earlier run. Returns whether it was shown.
    bool settleCallback(const std::string& state, const QString& failure);

    // A view that shows the error closed: the error goes with it.
    void signInViewClosed() { setOAuthError({}); }

signals:
    void oauthErrorChanged();
    // The error or the long-wait notice changed: what the views show under
    // the buttons.
    void messageChanged();
    void oauthSignInsCompletedChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void startWaiting(const Date& opened);
    void stopWaiting();
    void setLongWaitNotice(const QString& notice);

    Executor* executor_;
    QString oauthError_;
    QString longWaitNotice_;
    std::optional<TimerID> longWait_;
    int oauthSignInsCompleted_ = 0;
    QString unavailableReason_;
    // The page of the attempt the user waits on, until its callback comes,
    // and that attempt's state, until its outcome is known.
    QUrl pendingPage_;
    std::string awaitedState_;
    std::optional<Date> lastOpened_;
    // Sign-ins whose callback was taken in this run, and what became of them.
    std::map<std::string, Take> takenStates_;

    // One key's events: a burst of them (a held key's repeats, which X sends
    // as a release and a press with one time stamp) is one intent.
    struct KeyIntent {
        std::uint32_t lastTimestamp = 0;
        bool opened = false;  // this intent opened a page already
    };
    std::map<quint64, KeyIntent> keys_;
    // The intent of the input being delivered: a key's, or none for a click.
    KeyIntent* currentKey_ = nullptr;
    int keyRepeatDelay_ = defaultKeyRepeatDelayMilliseconds;
};

}  // namespace tolvik
