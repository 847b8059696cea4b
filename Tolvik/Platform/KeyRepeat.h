#pragma once

#include <optional>

namespace tolvik {

// The desktop's delay, in milliseconds, before a held key starts repeating,
// as the X server applies it; nothing where it cannot be asked (another
// window system, a build without X11). Main thread, after the application
// object exists.
std::optional<int> desktopKeyRepeatDelayMilliseconds();

}  // namespace tolvik
