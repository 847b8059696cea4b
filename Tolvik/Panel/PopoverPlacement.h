#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>
#include <optional>

namespace tolvik {

// Where the popover's top-left corner goes: centred under the tray icon when
// the icon sits in the upper half of the screen, centred above it otherwise
// (a panel at the bottom); at the cursor the same way when the desktop does not
// tell where the icon is. Always kept inside the screen's available area (a
// popover larger than that area keeps its top-left corner inside it).
QPoint popoverPosition(std::optional<QRect> anchor, QPoint cursor, QSize size, QRect available);

}  // namespace tolvik
