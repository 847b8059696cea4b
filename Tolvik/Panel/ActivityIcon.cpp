/*
 * Draws the state of an optional activity as a symbol in a fixed square. symbolName is the single
 * mapping from state to symbol, and both the accessible name and the painting use it, so the two
 * agree. setActivity swaps the state and asks for a repaint; the size is settled at construction.
 */
#include "Tolvik/Panel/ActivityIcon.h"

#include <QPainter>
#include <cmath>

#include "Tolvik/Shell/Icons.h"

namespace tolvik {

ActivityIcon::ActivityIcon(std::optional<Activity> activity, double size, double scale, QWidget* parent)
    : QWidget(parent), activity_(std::move(activity)), side_(size * scale) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleName(
        QString::fromLatin1(symbolName(activity_).data(), qsizetype(symbolName(activity_).size())));
}

void ActivityIcon::setActivity(std::optional<Activity> activity) {
    // An equal activity returns early, which spares a repaint.
    if (activity_ == activity) return;
    activity_ = std::move(activity);
    setAccessibleName(
        QString::fromLatin1(symbolName(activity_).data(), qsizetype(symbolName(activity_).size())));
    update();
}

std::string_view ActivityIcon::symbolName(const std::optional<Activity>& activity) {
    if (!activity) return "circle.dashed";
    const Build* build = activity->build();
    // An activity without a build shares the check mark with a build that succeeded.
    if (!build) return "checkmark.circle.fill";
    switch (build->status) {
        case Build::Status::queued:
            return "clock.fill";
        case Build::Status::building:
            return "hammer.circle.fill";
        case Build::Status::succeeded:
            return "checkmark.circle.fill";
        case Build::Status::failed:
            return "xmark.octagon.fill";
        case Build::Status::cancelled:
            return "slash.circle.fill";
    }
    return "circle.dashed";
}

QSize ActivityIcon::sizeHint() const {
    // Rounded up so that the square is never smaller than asked: a size of 13 at scale 1.1 is 14.3
    // and takes 15.
    const int side = static_cast<int>(std::ceil(side_));
    return {side, side};
}

void ActivityIcon::paintEvent(QPaintEvent*) {
    // Our own artwork carries the status colours (green, blue, red, grey); a
    // theme's icons would not.
    const QIcon icon = bundledIcon(symbolName(activity_));
    // The symbol fills 80% of the side and is centred: 16 in a square of 20, with a margin of 2
    // all round.
    const double symbol = side_ * 0.8;
    const QRectF target((width() - symbol) / 2, (height() - symbol) / 2, symbol, symbol);
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const int pixels = static_cast<int>(std::ceil(symbol));
    // The target is in logical units but the source rectangle in the pixmap's own pixels, hence
    // the ratio: 16 units on a display of ratio 2 read 32 by 32 pixels.
    painter.drawPixmap(target, icon.pixmap(QSize(pixels, pixels), devicePixelRatioF()),
                       QRectF(QPointF(0, 0), QSizeF(pixels, pixels) * devicePixelRatioF()));
}

}  // namespace tolvik
