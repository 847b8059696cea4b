#pragma once

#include <QColor>

namespace tolvik::SettingsColors {

// The orange of the panes' warnings: a notice that needs the user, a plan that
// has ended, a listener that is not serving.
inline QColor orange() {
    return QColor(255, 149, 0);
}

}  // namespace tolvik::SettingsColors
