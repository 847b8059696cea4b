#pragma once

#include <cstdint>

namespace tolvik::testing {

// A connection of its own to the X display in DISPLAY, as another program
// has: it sends key events to a window with the time stamps the test chooses
// (X sends a held key's repeats as a release and a press with one time
// stamp), reads the server's time, and sets the keyboard's repeat delay. Kept
// apart from the tests because X's headers define names Qt uses.
class XKeyboard {
public:
    XKeyboard();
    ~XKeyboard();
    XKeyboard(const XKeyboard&) = delete;
    XKeyboard& operator=(const XKeyboard&) = delete;

    bool isOpen() const { return display_ != nullptr; }
    // The server's time now, in milliseconds.
    std::uint32_t serverTime();
    // A press or release of the key of `keysym` ("Return", "space") for
    // `window`, stamped `time`; waits until the server has it.
    void send(unsigned long window, bool press, const char* keysym, std::uint32_t time);
    // The keyboard's delay before a held key repeats, as the server applies it.
    int repeatDelay();
    void setRepeatDelay(int milliseconds);

private:
    void* display_;
};

}  // namespace tolvik::testing
