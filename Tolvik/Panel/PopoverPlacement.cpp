/*
 * Computes the popover's top-left corner in two steps: place it beside the icon or cursor, then
 * clamp it into the available area.
 */
#include "Tolvik/Panel/PopoverPlacement.h"

#include <algorithm>

namespace tolvik {

namespace {
// Between the icon (or the cursor) and the popover.
constexpr int gap = 4;
}  // namespace

QPoint popoverPosition(std::optional<QRect> anchor, QPoint cursor, QSize size, QRect available) {
    const QRect target = anchor && anchor->isValid() ? *anchor : QRect(cursor, QSize(1, 1));
    const bool below = target.center().y() < available.center().y();
    int x = target.center().x() - size.width() / 2;
    int y = below ? target.bottom() + 1 + gap : target.top() - gap - size.height();
    // With x 1631, width 360 and an area from 0 to 1919, the limit is 1560. The inner max keeps
    // clamp's upper bound from falling below its lower.
    x = std::clamp(x, available.left(), std::max(available.left(), available.right() + 1 - size.width()));
    y = std::clamp(y, available.top(), std::max(available.top(), available.bottom() + 1 - size.height()));
    return {x, y};
}

}  // namespace tolvik
