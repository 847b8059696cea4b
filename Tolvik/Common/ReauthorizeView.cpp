/*
 * Builds an orange band with a row for each user whose credential must be renewed, and the button
 * in that row that starts a sign-in. The banner's constructor sets up colours and layout, then
 * rebuild fills the rows from the engine, and does so again when the engine reports a change of
 * its users. A click goes to the shared SignInState, whose message comes back through
 * messageChanged into the one error label under the rows. The banner keeps the URL opener so that
 * rows made later get it too.
 */
#include "Tolvik/Common/ReauthorizeView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "Tolvik/Common/ElidedLabel.h"
#include "Tolvik/Common/EngineBridge.h"
#include "Tolvik/Common/Icons.h"
#include "Tolvik/Common/PanelStyle.h"
#include "Tolvik/Common/SignInOptions.h"
#include "Tolvik/Common/SignInState.h"
#include "Tolvik/Display/QtText.h"
#include "Tolvik/Display/ShownText.h"
#include "Tolvik/Display/StatusPalette.h"
#include "TolvikCore/Engine/EngineFace.h"

namespace tolvik {

ReauthorizeButton::ReauthorizeButton(const ViewContext& context, User user, QWidget* parent)
    : QPushButton(qtr("Re-authorize"), parent), context_(context), user_(std::move(user)) {
    // The small control size of its place.
    QFont small = font();
    small.setPointSizeF(PanelStyle::preferredPointSize(TextStyle::caption) * PanelStyle(context_).scale());
    setFont(small);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(this, &QPushButton::clicked, this, &ReauthorizeButton::reauthorize);
    // The reason is read once, here: a button that already exists does not follow a later change
    // of it.
    if (context_.signIn && !context_.signIn->unavailableReason().isEmpty()) {
        setEnabled(false);
        setToolTip(context_.signIn->unavailableReason());
    }
}

void ReauthorizeButton::reauthorize() {
    if (context_.signIn) context_.signIn->startSignIn(context_, open_);
}

ReauthorizationBanner::ReauthorizationBanner(const ViewContext& context, QWidget* parent)
    : QWidget(parent), context_(context) {
    // The orange tint over the panel as one opaque colour, and the band's
    // own background: the texts on it, the red of a failed sign-in among
    // them, are made legible against what they are drawn on.
    QPalette band = palette();
    const QColor tint = opaqueOver(withAlpha(StatusPalette(band).fill(StatusColour::orange), 0.12),
                                   band.color(QPalette::Window));
    for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        band.setColor(group, QPalette::Window, tint);
    // Set before the error label is made: the label inherits this palette as a child, and
    // makeSignInErrorLabel picks and stores its red from the palette it finds.
    setPalette(band);
    setAutoFillBackground(true);
    const PanelStyle style(context_);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(style.margins(10));
    column->setSpacing(style.length(6));
    rows_ = new QVBoxLayout;
    rows_->setContentsMargins(0, 0, 0, 0);
    rows_->setSpacing(style.length(6));
    column->addLayout(rows_);
    // A re-authorization that failed in the browser says so here, beside the
    // button that started it.
    error_ = makeSignInErrorLabel(context_, this);
    column->addWidget(error_);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    connect(&context_.bridge, &EngineBridge::propertyChanged, this, [this](EngineProperty property) {
        if (property == EngineProperty::users) rebuild();
    });
    if (context_.signIn)
        connect(context_.signIn, &SignInState::messageChanged, this, &ReauthorizationBanner::showError);
    // Comes last because it needs both rows_ and error_, and decides whether the banner starts out
    // visible.
    rebuild();
}

void ReauthorizationBanner::showError() {
    error_->setVisible(showSignInMessage(error_, context_.signIn));
    updateGeometry();
}

QString ReauthorizationBanner::errorText() const {
    // Asks for visibility relative to the banner, so the text is still reported while the banner's
    // own window is not on screen.
    return error_->isVisibleTo(this) ? error_->text() : QString();
}

QString ReauthorizationBanner::rowText(const User& user) {
    return qtr("%s needs re-authorization", {isolatedPiece(toQString(user.displayName()))});
}

void ReauthorizationBanner::rebuild() {
    // takeAt only detaches the row from the layout; the row stays a child of the banner until it
    // is deleted. It is hidden at once so that it does not linger beside the new rows, and deleted
    // later so that a button still handling its click is not destroyed under itself.
    while (QLayoutItem* item = rows_->takeAt(0)) {
        if (QWidget* row = item->widget()) {
            row->hide();
            row->deleteLater();
        }
        // The item belongs to the caller after takeAt; deleting it leaves the row widget alone.
        delete item;
    }
    const auto users = context_.engine.usersNeedingReauthorization();
    const PanelStyle style(context_);
    const QFont callout = style.font(TextStyle::callout);
    for (const auto& user : users) {
        auto* row = new QWidget(this);
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* icon = new QLabel(row);
        const int side = QFontMetrics(callout).height();
        icon->setPixmap(symbolIcon("exclamationmark.triangle.fill").pixmap(side, side));
        layout->addWidget(icon);
        auto* text = new ElidedLabel(rowText(user), row);
        // The name gives way before "needs re-authorization" does.
        text->setShortenedFirst(isolatedPiece(toQString(user.displayName())));
        text->setObjectName(QStringLiteral("rowText"));
        text->setFont(callout);
        text->setToolTip(toolTipText(rowText(user)));
        // Shortened first: the symbol and the button stay visible.
        text->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        layout->addWidget(text, 1);
        auto* button = new ReauthorizeButton(context_, user, row);
        // A new button starts with the default opener, so each rebuild must hand over the current
        // one.
        button->setOpenURL(open_);
        layout->addWidget(button);
        rows_->addWidget(row);
    }
    showError();
    setVisible(!users.empty());
    updateGeometry();
}

QList<ReauthorizeButton*> ReauthorizationBanner::buttons() const {
    QList<ReauthorizeButton*> found;
    for (int i = 0; i < rows_->count(); ++i) {
        // Goes through the layout, not the banner's children: rows waiting for deletion are still
        // children but have already left the layout.
        if (QWidget* row = rows_->itemAt(i)->widget()) found << row->findChild<ReauthorizeButton*>();
    }
    return found;
}

QStringList ReauthorizationBanner::rowTexts() const {
    QStringList texts;
    for (int i = 0; i < rows_->count(); ++i) {
        if (QWidget* row = rows_->itemAt(i)->widget())
            texts << row->findChild<ElidedLabel*>(QStringLiteral("rowText"))->fullText();
    }
    return texts;
}

void ReauthorizationBanner::setOpenURL(OpenURL open) {
    // Stored first, for the rows of later rebuilds, then passed to the buttons that exist now.
    open_ = std::move(open);
    for (ReauthorizeButton* button : buttons()) button->setOpenURL(open_);
}

}  // namespace tolvik
