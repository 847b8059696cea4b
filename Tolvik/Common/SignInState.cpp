#include "Tolvik/Common/SignInState.h"

#include <QCoreApplication>
#include <QKeyEvent>

#include "Tolvik/Common/ViewContext.h"
#include "TolvikCore/Engine/EngineClock.h"
#include "TolvikCore/Engine/EngineFace.h"

namespace tolvik {

SignInState::SignInState(QObject* parent) : QObject(parent) {
    // Every path to a sign-in (a button's own key handling, a dialog's
    // default button, a menu) ends in startSignIn; the application's input is
    // where a repeat can still be told from a press.
    if (QCoreApplication* application = QCoreApplication::instance()) application->installEventFilter(this);
}

bool SignInState::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::KeyPress:
            keyRepeating_ = static_cast<QKeyEvent*>(event)->isAutoRepeat();
            break;
        case QEvent::KeyRelease:
            // Some window systems send a release before each repeated press.
            if (!static_cast<QKeyEvent*>(event)->isAutoRepeat()) keyRepeating_ = false;
            break;
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
        case QEvent::TouchBegin:
        // The release of a held key may go to the window that took the focus.
        case QEvent::ApplicationStateChange:
            keyRepeating_ = false;
            break;
        default:
            break;
    }
    return QObject::eventFilter(watched, event);
}

void SignInState::setOAuthError(const QString& error) {
    if (error == oauthError_) return;
    oauthError_ = error;
    emit oauthErrorChanged();
}

void SignInState::countCompletedSignIn() {
    ++oauthSignInsCompleted_;
    emit oauthSignInsCompletedChanged();
}

void SignInState::setUnavailableReason(const QString& reason) {
    unavailableReason_ = reason;
}

bool SignInState::startSignIn(const ViewContext& context, const OpenURL& open) {
    if (!unavailableReason_.isEmpty() || keyRepeating_) return false;
    const Date now = context.clock.now();
    if (pendingPage_.isEmpty()) {
        // Every new sign-in is kept pending in the engine until its callback
        // comes; a flood of presses would pile them up and a page each.
        const Url page = context.engine.beginOAuthSignIn();
        pendingPage_ = toQUrl(page);
        awaitedState_ = page.queryValue("state").value_or(std::string());
    } else if (lastOpened_ && now - *lastOpened_ >= 0 && now - *lastOpened_ < reopenIntervalSeconds) {
        // Presses faster than a browser can show a page: the page is on its way.
        return false;
    }
    setOAuthError({});
    lastOpened_ = now;
    if (open) open(pendingPage_);
    return true;
}

bool SignInState::takeCallback(const std::string& state) {
    if (!state.empty() && !takenStates_.insert(state).second) return false;
    if (!state.empty() && state == awaitedState_) pendingPage_.clear();
    return true;
}

bool SignInState::settleCallback(const std::string& state, const QString& failure) {
    const bool awaited = !state.empty() && state == awaitedState_;
    if (awaited) awaitedState_.clear();
    if (failure.isEmpty()) {
        setOAuthError({});
        countCompletedSignIn();
        return false;
    }
    if (!awaited) return false;
    setOAuthError(failure);
    return true;
}

}  // namespace tolvik
