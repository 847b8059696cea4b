#pragma once

#include <QColor>
#include <QIcon>
#include <QImage>
#include <optional>

#include "TolvikCore/Engine/MenuBarStatus.h"

class QPalette;

namespace tolvik {

// The panel the tray icon sits on: a light panel wants a dark glyph, a dark
// panel a light one (Linux panels do not tint tray icons for us).
enum class PanelAppearance { light, dark };

// The appearance of the panel: dark on GNOME, whose top bar is dark in every
// stock theme; elsewhere the panel follows the desktop palette.
PanelAppearance panelAppearance(const QPalette& palette);

// The glyph's colour on that panel (the label colour: black or white at 85 %).
QColor menuBarLabelColor(PanelAppearance appearance);

// The status dot, first match wins: an unseen failure red; a usage or
// credential warning orange; a Build in progress blue; an unseen completion
// green; nothing else no dot.
std::optional<QColor> menuBarDotColor(const MenuBarStatus& status, PanelAppearance appearance);

// The 18 × 18 point image at a device pixel ratio: the glyph in the label
// colour at (0, 1) in 16 × 16 points; with a dot, a 5.5-point dot in the
// bottom right corner, with a transparent ring of 1.5 points cut into the
// glyph around it.
QImage renderMenuBarIcon(const MenuBarStatus& status, PanelAppearance appearance, qreal devicePixelRatio);

// The tray icon: the image at 1×, 2× and 3×; named "Tolvik" for accessibility by
// the caller (QSystemTrayIcon's tool tip).
QIcon makeMenuBarIcon(const MenuBarStatus& status, PanelAppearance appearance);

}  // namespace tolvik
