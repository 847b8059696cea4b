#include "Tolvik/Panel/PopoverWindow.h"

#include <QCursor>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QScreen>
#include <QVBoxLayout>

#include "Tolvik/Common/PanelStyle.h"
#include "Tolvik/Display/StatusPalette.h"
#include "Tolvik/Panel/PopoverPlacement.h"
#include "Tolvik/Panel/PopoverView.h"

namespace tolvik {

namespace {
// A press on the tray icon first takes the focus from the popover (closing it)
// and then arrives as the icon's click; within this time that click does not
// reopen the popover.
constexpr qint64 reopenGuardMilliseconds = 300;
}  // namespace

PopoverWindow::PopoverWindow(const ViewContext& context, PopoverContent content, QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      context_(context),
      content_(std::move(content)) {
    setAttribute(Qt::WA_DeleteOnClose, false);
    auto* layout = new QVBoxLayout(this);
    // Room for the one-pixel border painted around the content.
    layout->setContentsMargins(1, 1, 1, 1);
    layout->setSpacing(0);
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

PopoverWindow::~PopoverWindow() {
    if (view_) {
        view_->disappear();
        delete view_;
    }
}

void PopoverWindow::showPopover(std::optional<QRect> anchor) {
    if (view_) {
        raise();
        activateWindow();
        return;
    }
    anchor_ = anchor;
    wasActive_ = false;
    view_ = new PopoverView(context_, content_, this);
    if (quit_) view_->setQuitAction(quit_);
    layout()->addWidget(view_);
    view_->appear();
    layout()->activate();
    adjustSize();
    place();
    show();
    raise();
    activateWindow();
    emit shown();
}

void PopoverWindow::toggle(std::optional<QRect> anchor) {
    if (view_) {
        closePopover();
        return;
    }
    if (closedByFocusLoss_.isValid() && closedByFocusLoss_.elapsed() < reopenGuardMilliseconds) {
        closedByFocusLoss_.invalidate();
        return;
    }
    showPopover(anchor);
}

void PopoverWindow::closePopover() {
    if (!view_) return;
    hide();
    finishClosing();
}

void PopoverWindow::finishClosing() {
    if (!view_) return;
    PopoverView* view = view_;
    view_ = nullptr;
    view->disappear();
    layout()->removeWidget(view);
    view->hide();
    view->deleteLater();
    emit closed();
}

bool PopoverWindow::event(QEvent* event) {
    switch (event->type()) {
        case QEvent::WindowActivate:
            wasActive_ = true;
            break;
        case QEvent::WindowDeactivate:
            // Only a popover that had the focus closes on losing it: a
            // compositor that never hands it the focus must not close it at once.
            if (view_ && wasActive_) {
                closedByFocusLoss_.start();
                closePopover();
            }
            break;
        case QEvent::LayoutRequest: {
            const bool handled = QWidget::event(event);
            // The content changed size (a tab, the text size): keep the popover
            // fitted and on the screen, its edge at the icon where it was.
            if (view_ && isVisible()) {
                adjustSize();
                place();
            }
            return handled;
        }
        default:
            break;
    }
    return QWidget::event(event);
}

void PopoverWindow::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        closePopover();
        return;
    }
    QWidget::keyPressEvent(event);
}

void PopoverWindow::closeEvent(QCloseEvent* event) {
    QWidget::closeEvent(event);
    finishClosing();
}

void PopoverWindow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Window));
    painter.setPen(hierarchicalFill(palette(), 3));
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

void PopoverWindow::place() {
    const QPoint cursor = QCursor::pos();
    const QPoint probe = anchor_ && anchor_->isValid() ? anchor_->center() : cursor;
    QScreen* screen = QGuiApplication::screenAt(probe);
    if (!screen) screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    move(popoverPosition(anchor_, cursor, size(), screen->availableGeometry()));
}

}  // namespace tolvik
