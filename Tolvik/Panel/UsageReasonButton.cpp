/*
 * A click goes to toggle(), which builds the popup on the first opening, then reuses it and places
 * it afresh each time. The popup is a child of the button's window, not of the button, so either
 * may be destroyed first; the guarded pointer and the destructor cover both orders.
 */
#include "Tolvik/Panel/UsageReasonButton.h"

#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QVBoxLayout>

#include "Tolvik/Common/Icons.h"
#include "Tolvik/Common/PanelStyle.h"

namespace tolvik {

UsageReasonButton::UsageReasonButton(const QString& reason, const QString& help, double scale,
                                     QWidget* parent)
    : QToolButton(parent), reason_(reason), scale_(PanelStyle(scale).scale()) {
    const PanelStyle style(scale_);
    setAutoRaise(true);
    setIcon(symbolIcon("questionmark.circle"));
    const int side = style.length(13);
    setIconSize({side, side});
    setToolTip(help);
    setAccessibleName(help);
    setCursor(Qt::PointingHandCursor);
    setStyleSheet(QStringLiteral("QToolButton { border: none; padding: 0px; }"));
    connect(this, &QToolButton::clicked, this, &UsageReasonButton::toggle);
}

// The popup would otherwise live on until its window goes. If the window has already destroyed it,
// the pointer is null and the delete does nothing.
UsageReasonButton::~UsageReasonButton() {
    delete popup_;
}

bool UsageReasonButton::isShowing() const {
    return popup_ && popup_->isVisible();
}

QWidget* UsageReasonButton::explanation() const {
    // A closed popup is kept for reuse, so the pointer alone does not tell whether it is shown.
    return isShowing() ? popup_.data() : nullptr;
}

void UsageReasonButton::toggle() {
    if (isShowing()) {
        popup_->close();
        return;
    }
    const PanelStyle style(scale_);
    if (!popup_) {
        // A popup of the button's window: it closes on any click outside it,
        // and that click is not replayed, so a press on this button while the
        // explanation is open only closes it.
        auto* popup = new QFrame(window(), Qt::Popup);
        popup->setAttribute(Qt::WA_NoMouseReplay);
        popup->setFrameShape(QFrame::StyledPanel);
        auto* layout = new QVBoxLayout(popup);
        layout->setContentsMargins(style.margins(12));
        label_ = new QLabel(reason_, popup);
        label_->setTextFormat(Qt::PlainText);
        label_->setWordWrap(true);
        label_->setFont(style.font(TextStyle::caption));
        label_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        label_->setFixedWidth(style.length(260));
        layout->addWidget(label_);
        popup_ = popup;
    }
    // The size is needed before showing, because the centred position depends on it.
    popup_->adjustSize();
    const QSize size = popup_->sizeHint();
    // Below the button, centred on it, kept on the screen.
    QPoint position = mapToGlobal(QPoint(width() / 2 - size.width() / 2, height()));
    if (QScreen* screen = QGuiApplication::screenAt(mapToGlobal(rect().center()))) {
        const QRect available = screen->availableGeometry();
        // right() is left + width - 1, hence the + 1. On a screen from 0 to 1919 a popup 284 wide
        // may start at 1636 at most. The inner maximum keeps the upper bound from falling below
        // the lower one when the popup is wider than the screen, which std::clamp does not allow.
        position.setX(std::clamp(position.x(), available.left(),
                                 std::max(available.left(), available.right() + 1 - size.width())));
    }
    popup_->move(position);
    popup_->show();
}

}  // namespace tolvik
