#pragma once

#include <cstdlib>

namespace tolvik {

// Whether Qt can open a window: an X11 or Wayland display, or a platform
// chosen outright (offscreen in tests). Without one, constructing a
// QApplication aborts with a core dump, so the programs check first.
inline bool hasGraphicalDisplay() {
    auto isSet = [](const char* name) {
        const char* value = std::getenv(name);
        return value && *value;
    };
    return isSet("DISPLAY") || isSet("WAYLAND_DISPLAY") || isSet("QT_QPA_PLATFORM");
}

}  // namespace tolvik
