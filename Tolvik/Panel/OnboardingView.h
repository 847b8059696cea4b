#pragma once

#include <QWidget>

#include "Tolvik/Common/ViewContext.h"

namespace tolvik {

class SignInOptions;

// The popover's content while nobody is signed in: a welcome, what the
// application does, and the sign-in control. Once the first user is signed in
// the popover replaces it by itself.
class OnboardingView final : public QWidget {
    Q_OBJECT
public:
    explicit OnboardingView(const ViewContext& context, QWidget* parent = nullptr);

    SignInOptions* signInOptions() const { return signIn_; }

private:
    SignInOptions* signIn_;
};

}  // namespace tolvik
