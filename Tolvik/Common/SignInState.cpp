#include "Tolvik/Common/SignInState.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <algorithm>

#include "Tolvik/Common/ViewContext.h"
#include "Tolvik/Display/QtText.h"
#include "TolvikCore/Engine/EngineClock.h"
#include "TolvikCore/Engine/EngineFace.h"
#include "TolvikCore/Support/BuildInfo.h"
#include "TolvikCore/Support/Log.h"

namespace tolvik {

SignInState::SignInState(Executor* executor, QObject* parent) : QObject(parent), executor_(executor) {
    // Every path to a sign-in (a button's own key handling, a dialog's
    // default button, a menu) ends in startSignIn; the application's input is
    // where a repeat can still be told from a press.
    if (QCoreApplication* application = QCoreApplication::instance()) application->installEventFilter(this);
}

SignInState::~SignInState() {
    stopWaiting();
}

bool SignInState::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::KeyPress:
        case QEvent::KeyRelease: {
            // The toolkit's repeat flag is not enough: on X it marks a repeat
            // only when the release and the press of the pair are both read
            // by the time the release is delivered, which a busy machine
            // often misses. The pair's shared time stamp, or a gap shorter
            // than the desktop's delay before a key repeats, still tells it.
            // (The same event also comes here once per widget it passes on
            // its way up; its unchanged time stamp keeps its intent.)
            const auto* key = static_cast<QKeyEvent*>(event);
            const quint64 id = key->nativeScanCode() != 0
                                   ? quint64(key->nativeScanCode())
                                   : (quint64(1) << 32) | static_cast<quint32>(key->key());
            const auto [found, first] = keys_.try_emplace(id);
            KeyIntent& intent = found->second;
            // X time stamps are milliseconds that wrap around at 32 bits; an
            // event without one (0) is told only by the flag.
            const auto stamp = static_cast<std::uint32_t>(key->timestamp());
            const bool sameIntent =
                key->isAutoRepeat() || (!first && stamp != 0 && intent.lastTimestamp != 0 &&
                                        static_cast<std::uint32_t>(stamp - intent.lastTimestamp) <=
                                            static_cast<std::uint32_t>(std::max(keyRepeatDelay_, 0)));
            if (!sameIntent) intent.opened = false;
            if (stamp != 0) intent.lastTimestamp = stamp;
            currentKey_ = &intent;
            break;
        }
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
        case QEvent::TouchBegin:
        // The release of a held key may go to the window that took the focus.
        case QEvent::ApplicationStateChange:
            currentKey_ = nullptr;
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
    emit messageChanged();
}

void SignInState::setLongWaitNotice(const QString& notice) {
    if (notice == longWaitNotice_) return;
    longWaitNotice_ = notice;
    emit messageChanged();
}

void SignInState::countCompletedSignIn() {
    ++oauthSignInsCompleted_;
    emit oauthSignInsCompletedChanged();
}

void SignInState::setUnavailableReason(const QString& reason) {
    unavailableReason_ = reason;
}

bool SignInState::startSignIn(const ViewContext& context, const OpenURL& open) {
    if (!unavailableReason_.isEmpty()) return false;
    // A key's burst opened its page already: the rest of it is the same press.
    if (currentKey_ && currentKey_->opened) return false;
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
    if (currentKey_) currentKey_->opened = true;
    if (open) open(pendingPage_);
    startWaiting(now);
    return true;
}

void SignInState::startWaiting(const Date& opened) {
    // The page was opened (again): its wait starts now.
    stopWaiting();
    if (!executor_) return;
    longWait_ = executor_->after(longWaitSeconds, [this, opened] {
        longWait_.reset();
        if (pendingPage_.isEmpty()) return;
        // Most often the browser could not hand the callback to us: no
        // program, or another one, opens our links, or the browser was not
        // allowed to open them. The sign-in itself goes on waiting.
        logNotice(LogCategory::auth, "A sign-in has waited " + std::to_string(int(longWaitSeconds / 60)) +
                                         " minutes for the browser to come back to Tolvik (opened at " +
                                         opened.iso8601() + ")");
        setLongWaitNotice(
            qtr("Still waiting for the browser to come back to Tolvik. Finish signing in there, and let the "
                "browser open the link to Tolvik if it asks. If it can't open %s:// links, quit Tolvik and "
                "start it again, which makes it their handler, then sign in again.",
                {QString::fromUtf8(buildinfo::urlScheme)}));
    });
}

void SignInState::stopWaiting() {
    if (longWait_ && executor_) executor_->cancelTimer(*longWait_);
    longWait_.reset();
    setLongWaitNotice({});
}

SignInState::Take SignInState::takeCallback(const std::string& state) {
    if (!state.empty()) {
        const auto [found, first] = takenStates_.try_emplace(state, Take::completing);
        if (!first) return found->second;
    }
    if (!state.empty() && state == awaitedState_) {
        pendingPage_.clear();
        stopWaiting();
    }
    return Take::taken;
}

bool SignInState::settleCallback(const std::string& state, const QString& failure) {
    if (auto found = takenStates_.find(state); found != takenStates_.end())
        found->second = failure.isEmpty() ? Take::completed : Take::failed;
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
