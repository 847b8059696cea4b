#pragma once

#include <QWidget>
#include <functional>

#include "Tolvik/Common/OpenURL.h"
#include "Tolvik/Common/ViewContext.h"

class QLabel;
class QPushButton;

namespace tolvik {

class SignInState;

// The control that starts a Cloudflare sign-in in the browser, with the last
// sign-in failure below it. Used by onboarding and by the "Add a User" sheet,
// which passes its own reaction to a completed sign-in. Needs `context.signIn`.
class SignInOptions final : public QWidget {
    Q_OBJECT
public:
    // `onSuccess` runs once for each sign-in completed while this view exists
    // (not for sign-ins completed before it was built).
    SignInOptions(const ViewContext& context, std::function<void()> onSuccess, QWidget* parent = nullptr);

    void setOpenURL(OpenURL open) { open_ = std::move(open); }
    QPushButton* signInButton() const { return button_; }
    QLabel* errorLabel() const { return error_; }
    // Says why this build cannot sign in; hidden when it can.
    QLabel* unavailableLabel() const { return unavailable_; }

    // The button's action: clears the shown failure, then opens the
    // authorization page, one sign-in at a time (SignInState::startSignIn).
    void signIn();

private:
    void showError();

    ViewContext context_;
    std::function<void()> onSuccess_;
    OpenURL open_ = openInBrowser();
    QPushButton* button_;
    QLabel* error_;
    QLabel* unavailable_;
};

// The caption that shows a sign-in's failure where its button is: plain
// text (it may quote what the server said), wrapped, hidden until
// showSignInMessage gives it something. The error is cleared when the view
// showing it closes.
QLabel* makeSignInErrorLabel(const ViewContext& context, QWidget* parent);

// Puts into a caption of makeSignInErrorLabel what the sign-in views say under
// their buttons: the failure of the attempt the user waits on, in red, or
// else the notice that it has waited long for the browser, in the text
// colour. Returns whether there is anything to show; the caller shows or
// hides the caption (on SignInState::messageChanged).
bool showSignInMessage(QLabel* label, const SignInState* signIn);

}  // namespace tolvik
