#pragma once

#include <QPushButton>
#include <QWidget>

#include "Tolvik/Common/OpenURL.h"
#include "Tolvik/Common/ViewContext.h"
#include "TolvikCore/Engine/User.h"

class QLabel;
class QVBoxLayout;

namespace tolvik {

// "Re-authorize": starts an ordinary browser sign-in. It is not bound to its
// user: whichever Cloudflare user signs in gets its credential renewed.
class ReauthorizeButton final : public QPushButton {
    Q_OBJECT
public:
    ReauthorizeButton(const ViewContext& context, User user, QWidget* parent = nullptr);

    void setOpenURL(OpenURL open) { open_ = std::move(open); }
    const User& user() const { return user_; }

private:
    void reauthorize();

    ViewContext context_;
    User user_;
    OpenURL open_ = openInBrowser();
};

// The orange band listing every user whose credential needs re-authorization,
// each with a "Re-authorize" button. Hidden, and taking no space, while there
// are none; follows the engine's users.
class ReauthorizationBanner final : public QWidget {
    Q_OBJECT
public:
    explicit ReauthorizationBanner(const ViewContext& context, QWidget* parent = nullptr);

    // The buttons of the rows, in row order.
    QList<ReauthorizeButton*> buttons() const;
    // The row texts, in row order.
    QStringList rowTexts() const;
    // Makes every button (present and future) open URLs through `open`.
    void setOpenURL(OpenURL open);

    // The last sign-in's failure as the banner shows it under its rows; empty
    // when none is shown.
    QString errorText() const;

    // "<e-mail or id> needs re-authorization".
    static QString rowText(const User& user);

private:
    void rebuild();
    void showError();

    ViewContext context_;
    QVBoxLayout* rows_;
    QLabel* error_;
    OpenURL open_ = openInBrowser();
};

}  // namespace tolvik
