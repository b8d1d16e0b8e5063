/*
 * Puts a private X server behind DISPLAY for the whole process and reads the keyboard through a
 * connection of its own. A Display must come before any KeyState, because the connection is opened
 * from DISPLAY in the constructor.
 */
#include "tests/device/DeviceTestSupport.h"

#include <X11/Xlib.h>

#include <cstdlib>

namespace kdtest {

Display::Display() : xvfb_(kScreenWidth, kScreenHeight)
{
    if (ready())
        ::setenv("DISPLAY", xvfb_.display().c_str(), 1);
}

struct KeyState::X {
    ::Display* display = nullptr;
};

KeyState::KeyState() : x_(std::make_unique<X>()) { x_->display = XOpenDisplay(nullptr); }

KeyState::~KeyState()
{
    if (x_->display)
        XCloseDisplay(x_->display);
}

bool KeyState::ok() const { return x_->display != nullptr; }

bool KeyState::Down(unsigned long keysym)
{
    if (!ok())
        return false;
    const KeyCode code = XKeysymToKeycode(x_->display, static_cast<KeySym>(keysym));
    if (code == 0)
        return false;
    char keys[32] = {};
    XQueryKeymap(x_->display, keys);
    // The key map holds one bit per key code: code 38 is bit 6 of byte 4.
    return (keys[code / 8] >> (code % 8)) & 1;
}

int KeyState::CountDown()
{
    if (!ok())
        return 0;
    char keys[32] = {};
    XQueryKeymap(x_->display, keys);
    int n = 0;
    for (char byte : keys)
        n += __builtin_popcount(static_cast<unsigned char>(byte));
    return n;
}

}  // namespace kdtest
