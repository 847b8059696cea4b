/*
 * Builds the Users pane: a scrolling list of users with their accounts, a sheet to add one and a
 * question before removal. The list is rebuilt from the engine on a change of users or accounts,
 * so the handlers do not edit it themselves: a confirmed removal shows up once the engine reports
 * it. The error line for re-authorization depends on both the sign-in state and the users' status,
 * and is checked again when either changes. A URL opener set by the owner is stored and passed to
 * the buttons and the sheet as they are created.
 */
#include "Tolvik/Settings/UsersSettingsView.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "Tolvik/Common/EngineBridge.h"
#include "Tolvik/Common/Icons.h"
#include "Tolvik/Common/MessageBox.h"
#include "Tolvik/Common/PanelStyle.h"
#include "Tolvik/Common/ReauthorizeView.h"
#include "Tolvik/Common/SignInOptions.h"
#include "Tolvik/Common/SignInState.h"
#include "Tolvik/Common/ViewContext.h"
#include "Tolvik/Display/QtText.h"
#include "Tolvik/Display/ShownText.h"
#include "Tolvik/Settings/AccountPlanRow.h"
#include "TolvikCore/Engine/EngineFace.h"

namespace tolvik {

namespace {

QLabel* iconLabel(std::string_view symbol, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setPixmap(symbolIcon(symbol).pixmap(18, 18));
    return label;
}

}  // namespace

QString UsersSettingsView::removalTitle(const User& user) {
    return qtr("Remove %s?", {toQString(user.displayName())});
}

// The count picks the form: 1 gives "1 Account", 3 gives "3 Accounts".
QString UsersSettingsView::accountCountText(std::size_t count) {
    return qtrCount("%s Account", "%s Accounts", static_cast<long long>(count));
}

UsersSettingsView::UsersSettingsView(ViewContext& context, QWidget* parent)
    : QWidget(parent), context_(context) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(12);

    auto* scroll = new QScrollArea(this);
    // The inner widget follows the width of the scroll area, so rows stretch across it and their
    // buttons sit at the right edge.
    scroll->setWidgetResizable(true);
    auto* listWidget = new QWidget(scroll);
    list_ = new QVBoxLayout(listWidget);
    list_->setContentsMargins(10, 8, 10, 8);
    list_->setSpacing(4);
    scroll->setWidget(listWidget);
    layout->addWidget(scroll, 1);

    // A re-authorization started from a row that failed in the browser says
    // so here, under the rows with their "Re-authorize" buttons.
    signInError_ = makeSignInErrorLabel(context_, this);
    layout->addWidget(signInError_);
    // The context may have no sign-in state, in which case there are no message changes to follow.
    if (context_.signIn)
        connect(context_.signIn, &SignInState::messageChanged, this, &UsersSettingsView::showSignInError);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* add = new QPushButton(qtr("Add User…"), this);
    buttons->addWidget(add);
    layout->addLayout(buttons);

    connect(add, &QPushButton::clicked, this, [this] { openAddUserSheet(); });
    connect(&context_.bridge, &EngineBridge::propertyChanged, this, [this](EngineProperty property) {
        if (property == EngineProperty::users || property == EngineProperty::accounts) render();
    });
    render();
}

// Both conditions must hold for the label to appear: a message left from adding a user stays
// hidden while no user needs re-authorization.
void UsersSettingsView::showSignInError() {
    const bool message = showSignInMessage(signInError_, context_.signIn);
    const auto& users = context_.engine.users();
    const bool reauthorizing = std::any_of(users.begin(), users.end(), [](const User& user) {
        return user.status == User::Status::needsReauthorization;
    });
    signInError_->setVisible(reauthorizing && message);
}

// isVisibleTo() tells whether the label would show if this pane did, so the answer also holds
// before the window is opened.
QString UsersSettingsView::signInErrorText() const {
    return signInError_->isVisibleTo(this) ? signInError_->text() : QString();
}

void UsersSettingsView::setOpenURL(OpenURL open) {
    open_ = std::move(open);
    // Existing buttons got their opener when they were made, so the rows are made anew to receive
    // this one.
    render();
}

void UsersSettingsView::render() {
    // Items without a widget, such as the stretches, are taken out and deleted too; otherwise they
    // would pile up with each render.
    while (QLayoutItem* item = list_->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            // Deferred: a row's own button may be what changed the users.
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    const auto& engine = context_.engine;
    // Rows belong to the widget inside the scroll area, not to the pane itself.
    QWidget* host = list_->parentWidget();
    for (const User& user : engine.users()) {
        const auto accounts = engine.accounts(user.id);

        auto* row = new QWidget(host);
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 2, 0, 2);
        line->addWidget(iconLabel("person.crop.circle", row));
        auto* names = new QVBoxLayout;
        names->setSpacing(0);
        auto* name = new QLabel(shownText(toQString(user.displayName())), row);
        // A label guesses the format by default, so a name containing markup would be rendered
        // instead of shown as written.
        name->setTextFormat(Qt::PlainText);
        names->addWidget(name);
        auto* count = new QLabel(accountCountText(accounts.size()), row);
        QFont caption = count->font();
        caption.setPointSizeF(caption.pointSizeF() * 0.85);
        count->setFont(caption);
        setSecondaryTextColor(count);
        names->addWidget(count);
        line->addLayout(names);
        line->addStretch();
        if (user.status == User::Status::needsReauthorization) {
            auto* warning = iconLabel("exclamationmark.triangle.fill", row);
            warning->setToolTip(qtr("Needs re-authorization"));
            warning->setAccessibleName(qtr("Needs re-authorization"));
            line->addWidget(warning);
            auto* reauthorize = new ReauthorizeButton(context_, user, row);
            // While open_ is unset the button is left with the opener it was built with.
            if (open_) reauthorize->setOpenURL(*open_);
            line->addWidget(reauthorize);
        }
        auto* remove = new QToolButton(row);
        remove->setText(qtr("Remove"));
        remove->setAutoRaise(true);
        // The user is captured by value: the loop's reference may no longer be valid when the
        // click comes.
        connect(remove, &QToolButton::clicked, this, [this, user] { askToRemove(user); });
        line->addWidget(remove);
        list_->addWidget(row);

        for (const Account& account : accounts) {
            auto* planRow = new AccountPlanRow(context_, account, CalendarSystem::current(), host);
            // The left margin sets the account in under its user.
            planRow->setContentsMargins(24, 0, 0, 0);
            list_->addWidget(planRow);
        }
    }
    if (engine.users().empty()) {
        // Together with the stretch added after the label, this centres it vertically.
        list_->addStretch();
        auto* empty = new QLabel(qtr("No Users signed in."), host);
        setSecondaryTextColor(empty);
        empty->setAlignment(Qt::AlignCenter);
        list_->addWidget(empty);
    }
    // Takes up the spare height, so the rows gather at the top.
    list_->addStretch();
    // The rebuilt list may have gained or lost a user that needs re-authorization, which decides
    // whether the error is visible.
    showSignInError();
}

QDialog* UsersSettingsView::openAddUserSheet() {
    // One sheet at a time: a second request raises the existing one and returns it.
    if (addUserSheet_) {
        addUserSheet_->raise();
        return addUserSheet_;
    }
    auto* sheet = new QDialog(this);
    // accept() and reject() both close the dialog, so either way out deletes it together with its
    // children.
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setWindowTitle(qtr("Add a User"));
    sheet->setModal(true);
    sheet->setFixedWidth(360);
    auto* layout = new QVBoxLayout(sheet);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(12);
    auto* title = new QLabel(qtr("Add a User"), sheet);
    QFont headline = title->font();
    headline.setBold(true);
    title->setFont(headline);
    layout->addWidget(title);
    // The settings window draws at the default scale, whatever the popover uses.
    ViewContext sheetContext = context_;
    sheetContext.panelScale = 1.0;
    // The callback closes the sheet; a new user reaches the list through the engine's property
    // change, not through the dialog's result.
    auto* signIn = new SignInOptions(
        sheetContext, [sheet] { sheet->accept(); }, sheet);
    if (open_) signIn->setOpenURL(*open_);
    layout->addWidget(signIn);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* cancel = new QPushButton(qtr("Cancel"), sheet);
    connect(cancel, &QPushButton::clicked, sheet, &QDialog::reject);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
    addUserSheet_ = sheet;
    // open() returns at once instead of running an event loop of its own, so the caller receives
    // the sheet while it is still on screen.
    sheet->open();
    return sheet;
}

QMessageBox* UsersSettingsView::askToRemove(const User& user) {
    // A question still open, perhaps about another user, is withdrawn first, so two confirmations
    // do not stand side by side.
    if (confirmation_) confirmation_->close();
    const DestructiveConfirmation confirmation = askBeforeDestroying(
        this, removalTitle(user),
        qtr("Tolvik will stop monitoring this User's Accounts and delete its Credential."), qtr("Remove"),
        qtr("Cancel"));
    QMessageBox* box = confirmation.box;
    // The answer comes after this function has returned, when the reference may be gone, so the
    // handler keeps its own copy of the id.
    const std::string id = user.id;
    connect(box, &QMessageBox::buttonClicked, this,
            [this, remove = confirmation.proceed, id](QAbstractButton* button) {
                // Any other answer, Cancel included, leaves the user in place.
                if (button != remove) return;
                context_.engine.requestUserRemoval(id);
            });
    confirmation_ = box;
    box->open();
    return box;
}

}  // namespace tolvik
