/*
 * Draws the notice for users whose sign-in must be renewed, one row per user with a button that
 * begins the sign-in. The banner rebuilds its rows from the engine when the users change and hides
 * itself when none need attention. Opening the sign-in URL is left to a callback, which the banner
 * keeps and passes to its buttons, including those made by later rebuilds.
 */
#include "Tolvik/Settings/ReauthorizeView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "Tolvik/Display/QtText.h"
#include "Tolvik/Panel/ElidedLabel.h"
#include "Tolvik/Panel/PanelStyle.h"
#include "Tolvik/Shell/EngineBridge.h"
#include "Tolvik/Shell/Icons.h"
#include "TolvikCore/Engine/MonitorEngine.h"

namespace tolvik {

ReauthorizeButton::ReauthorizeButton(const ViewContext& context, User user, QWidget* parent)
    : QPushButton(qtr("Re-authorize"), parent), context_(context), user_(std::move(user)) {
    // The small control size of its place.
    QFont small = font();
    small.setPointSizeF(PanelStyle::preferredPointSize(TextStyle::caption) * PanelStyle(context_).scale());
    setFont(small);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(this, &QPushButton::clicked, this, &ReauthorizeButton::reauthorize);
}

// The button waits for no result: the banner's rows change when the engine reports its users.
void ReauthorizeButton::reauthorize() {
    const QUrl url = toQUrl(context_.engine.beginOAuthSignIn());
    if (open_) open_(url);
}

ReauthorizationBanner::ReauthorizationBanner(const ViewContext& context, QWidget* parent)
    : QWidget(parent), context_(context) {
    const PanelStyle style(context_);
    rows_ = new QVBoxLayout(this);
    rows_->setContentsMargins(style.margins(10));
    rows_->setSpacing(style.length(6));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    connect(&context_.bridge, &EngineBridge::propertyChanged, this, [this](EngineProperty property) {
        if (property == EngineProperty::users) rebuild();
    });
    rebuild();
}

QString ReauthorizationBanner::rowText(const User& user) {
    return qtr("%s needs re-authorization", {toQString(user.displayName())});
}

// Replaces all rows instead of matching old ones to new. The old widgets are deleted later,
// because the change may arrive while one of their buttons is still handling a click.
void ReauthorizationBanner::rebuild() {
    while (QLayoutItem* item = rows_->takeAt(0)) {
        if (QWidget* row = item->widget()) {
            row->hide();
            row->deleteLater();
        }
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
        // The symbol is as tall as a line of the row's text, so the two keep in step.
        const int side = QFontMetrics(callout).height();
        icon->setPixmap(symbolIcon("exclamationmark.triangle.fill").pixmap(side, side));
        layout->addWidget(icon);
        auto* text = new ElidedLabel(rowText(user), row);
        text->setObjectName(QStringLiteral("rowText"));
        text->setFont(callout);
        // The label may be cut short, so the tooltip carries the full text.
        text->setToolTip(rowText(user));
        // Shortened first: the symbol and the button stay visible.
        text->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        layout->addWidget(text, 1);
        auto* button = new ReauthorizeButton(context_, user, row);
        button->setOpenURL(open_);
        layout->addWidget(button);
        rows_->addWidget(row);
    }
    // The banner's height is fixed to its size hint, so the parent layout must be told that the
    // hint may have changed.
    setVisible(!users.empty());
    updateGeometry();
}

// Goes through the layout rather than the child widgets: rows taken out by rebuild() remain
// children until their deferred deletion and must not be counted.
QList<ReauthorizeButton*> ReauthorizationBanner::buttons() const {
    QList<ReauthorizeButton*> found;
    for (int i = 0; i < rows_->count(); ++i) {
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
    open_ = std::move(open);
    // Buttons on display get the callback now; rebuild() uses the stored one for later rows.
    for (ReauthorizeButton* button : buttons()) button->setOpenURL(open_);
}

void ReauthorizationBanner::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), PanelColors::withAlpha(PanelColors::orange(palette()), 0.12));
}

}  // namespace tolvik
