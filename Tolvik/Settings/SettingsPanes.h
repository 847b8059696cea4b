#pragma once

#include <QWidget>

#include "Tolvik/Common/SettingsTab.h"

namespace tolvik {

struct ViewContext;

// A new pane for `tab`, with its own initial state: the window makes one each
// time a tab becomes selected and discards the one it replaces.
QWidget* makeSettingsPane(SettingsTab tab, ViewContext& context, QWidget* parent);

}  // namespace tolvik
