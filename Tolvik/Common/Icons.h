#pragma once

#include <QIcon>
#include <string_view>
#include <vector>

namespace tolvik {

// The icon for one of the symbol names our views use ("gearshape",
// "exclamationmark.triangle.fill", …): the icon theme's icon where the theme
// has it, else our own artwork from data/icons/<symbol>.svg, so every icon
// shows without an icon theme. An unknown symbol gives a null icon.
QIcon symbolIcon(std::string_view symbol);

// Our own artwork only (no theme lookup): for images whose look is ours, such
// as service logos, and for screenshots that must not depend on the theme.
QIcon bundledIcon(std::string_view name);

// `icon` with a white variant for selected rows (lists draw the Selected mode
// on the highlight colour, where our grey artwork would vanish).
QIcon withSelectedVariant(const QIcon& icon, int size = 18);

// Every symbol name of the table, in table order.
std::vector<std::string_view> knownSymbols();

}  // namespace tolvik
