#pragma once

#include <QDialog>
#include <QMessageBox>
#include <QPointer>
#include <QWidget>
#include <optional>

#include "Tolvik/Common/OpenURL.h"
#include "TolvikCore/Engine/User.h"

class QLabel;
class QVBoxLayout;

namespace tolvik {

struct ViewContext;

// The Users pane: every signed-in user with the accounts it owns (each with
// its plan row), re-authorization, "Add User…" through the browser sign-in,
// and removal after a confirmation.
class UsersSettingsView final : public QWidget {
    Q_OBJECT
public:
    explicit UsersSettingsView(ViewContext& context, QWidget* parent = nullptr);

    // "Add User…": the sheet with the sign-in control (null when closed).
    QDialog* openAddUserSheet();
    QDialog* addUserSheet() const { return addUserSheet_; }
    // A user's "Remove": the confirmation (null when none is pending).
    QMessageBox* askToRemove(const User& user);
    QMessageBox* removalConfirmation() const { return confirmation_; }
    // The failure of the last sign-in, shown under the rows while a user needs
    // re-authorization; empty when none shows.
    QString signInErrorText() const;
    // Where the sign-in controls open their pages; tests capture the URLs.
    void setOpenURL(OpenURL open);

    // "Remove <name>?"
    static QString removalTitle(const User& user);
    // "<n> Accounts"
    static QString accountCountText(std::size_t count);

private:
    void render();
    void showSignInError();

    ViewContext& context_;
    QVBoxLayout* list_ = nullptr;
    QLabel* signInError_ = nullptr;
    QPointer<QDialog> addUserSheet_;
    QPointer<QMessageBox> confirmation_;
    std::optional<OpenURL> open_;
};

}  // namespace tolvik
