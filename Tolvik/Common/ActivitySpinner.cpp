/*
 * Paints a ring and, over it, an arc whose angle a timer advances; the show and hide events start
 * and stop that timer.
 */
#include "Tolvik/Common/ActivitySpinner.h"

#include <QPainter>
#include <QTimerEvent>

#include "Tolvik/Common/PanelStyle.h"
#include "Tolvik/Display/StatusPalette.h"

namespace tolvik {

ActivitySpinner::ActivitySpinner(int diameter, QWidget* parent) : QWidget(parent), diameter_(diameter) {
    setFixedSize(diameter, diameter);
    setAccessibleName(QStringLiteral("progress"));
}

void ActivitySpinner::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A diameter of 14 gives a stroke of 2, and 10 or less gets the floor of 1.5. The box is inset
    // by half the stroke so its outer edge is not cut off.
    const qreal line = std::max(1.5, diameter_ / 7.0);
    const QRectF box = QRectF(rect()).adjusted(line / 2, line / 2, -line / 2, -line / 2);
    painter.setPen(QPen(hierarchicalFill(palette(), 4), line));
    painter.drawEllipse(box);
    painter.setPen(QPen(PanelColors::secondaryText(palette()), line, Qt::SolidLine, Qt::RoundCap));
    // Qt counts arc angles in sixteenths of a degree, counter-clockwise, so the minus makes the
    // arc turn clockwise.
    painter.drawArc(box, -angle_ * 16, 100 * 16);
}

void ActivitySpinner::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    timer_.start(80, this);
}

void ActivitySpinner::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    timer_.stop();
}

void ActivitySpinner::timerEvent(QTimerEvent* event) {
    if (event->timerId() != timer_.timerId()) return QWidget::timerEvent(event);
    angle_ = (angle_ + 30) % 360;
    update();
}

}  // namespace tolvik
