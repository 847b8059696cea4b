#include "Tolvik/Common/SignInState.h"

#include "Tolvik/Common/OpenURL.h"
#include "TolvikCore/Engine/MonitorEngine.h"

namespace tolvik {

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

bool SignInState::startSignIn(MonitorEngine& engine, const std::function<void(const QUrl&)>& open) {
    if (!unavailableReason_.isEmpty()) return false;
    setOAuthError({});
    // Every new sign-in is kept pending in the engine until its callback
    // comes; a flood of presses would pile them up and a page each.
    if (pendingPage_.isEmpty()) pendingPage_ = toQUrl(engine.beginOAuthSignIn());
    if (open) open(pendingPage_);
    return true;
}

}  // namespace tolvik
