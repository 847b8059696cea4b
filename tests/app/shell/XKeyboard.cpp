/*
 * Sends made-up key events to a window over an X connection of its own, and reads or sets the
 * keyboard's repeat delay. Event times are given by the caller, who can take them from serverTime
 * so that they fit the server's clock. Calls that change something end in XSync, so the server has
 * handled them before the method returns.
 */
#include "XKeyboard.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace tolvik::testing {

namespace {

Display* asDisplay(void* display) {
    return static_cast<Display*>(display);
}

}  // namespace

// A null name means the display from the environment. display_ stays null if that fails, and the
// methods other than the destructor need an open connection.
XKeyboard::XKeyboard() : display_(XOpenDisplay(nullptr)) {}

XKeyboard::~XKeyboard() {
    if (display_) XCloseDisplay(asDisplay(display_));
}

std::uint32_t XKeyboard::serverTime() {
    // A property changed on a window of our own comes back stamped with the time.
    Display* display = asDisplay(display_);
    const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    // Must come before the property change: without this mask no event would arrive, and
    // XWindowEvent below would wait forever.
    XSelectInput(display, window, PropertyChangeMask);
    const Atom atom = XInternAtom(display, "TOLVIK_TEST_TIME", False);
    const unsigned char data = 0;
    XChangeProperty(display, window, atom, XA_STRING, 8, PropModeReplace, &data, 0);
    XEvent event;
    XWindowEvent(display, window, PropertyChangeMask, &event);
    XDestroyWindow(display, window);
    XSync(display, False);
    return static_cast<std::uint32_t>(event.xproperty.time);
}

void XKeyboard::send(unsigned long window, bool press, const char* keysym, std::uint32_t time) {
    Display* display = asDisplay(display_);
    XEvent event{};
    XKeyEvent& key = event.xkey;
    key.type = press ? KeyPress : KeyRelease;
    key.display = display;
    key.window = window;
    key.root = DefaultRootWindow(display);
    key.subwindow = None;
    key.time = time;
    key.x = key.y = key.x_root = key.y_root = 1;
    key.state = 0;
    // Key events carry the key's code and not its symbol, so the name is translated through the
    // server's current layout. The state of 0 above means that no modifier is held.
    key.keycode = XKeysymToKeycode(display, XStringToKeysym(keysym));
    key.same_screen = True;
    XSendEvent(display, window, True, press ? KeyPressMask : KeyReleaseMask, &event);
    XSync(display, False);
}

int XKeyboard::repeatDelay() {
    unsigned int delay = 0;
    unsigned int interval = 0;
    // -1 tells the caller that the server gave no rate, which no real delay can be mistaken for.
    if (!XkbGetAutoRepeatRate(asDisplay(display_), XkbUseCoreKbd, &delay, &interval)) return -1;
    return static_cast<int>(delay);
}

void XKeyboard::setRepeatDelay(int milliseconds) {
    unsigned int delay = 0;
    unsigned int interval = 0;
    // X sets delay and interval together, so the current interval is read first and passed back
    // unchanged.
    XkbGetAutoRepeatRate(asDisplay(display_), XkbUseCoreKbd, &delay, &interval);
    XkbSetAutoRepeatRate(asDisplay(display_), XkbUseCoreKbd, static_cast<unsigned int>(milliseconds),
                         interval);
    XSync(asDisplay(display_), False);
}

}  // namespace tolvik::testing
