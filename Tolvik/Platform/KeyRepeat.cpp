/*
 * Asks the X server, over the display connection Qt already holds, for the core keyboard's repeat
 * delay, and gives nothing as soon as a step fails.
 */
#include "Tolvik/Platform/KeyRepeat.h"

#include <QGuiApplication>

#if defined(TOLVIK_HAVE_XKB) && QT_CONFIG(xcb)
// Last: X11's headers define macros (KeyPress, None, Bool) that Qt's names share.
#include <X11/XKBlib.h>
#endif

namespace tolvik {

std::optional<int> desktopKeyRepeatDelayMilliseconds() {
#if defined(TOLVIK_HAVE_XKB) && QT_CONFIG(xcb)
    auto* application = qGuiApp;
    if (!application) return std::nullopt;
    // Null when Qt runs on another platform, such as Wayland, even in a build with X11.
    auto* x11 = application->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !x11->display()) return std::nullopt;
    unsigned int delay = 0;
    unsigned int interval = 0;
    if (!XkbGetAutoRepeatRate(x11->display(), XkbUseCoreKbd, &delay, &interval) || delay == 0)
        return std::nullopt;
    return static_cast<int>(delay);
#else
    return std::nullopt;
#endif
}

}  // namespace tolvik
