// What the remote mouse-control daemon needs of the desktop: the primary
// screen's size and synthetic pointer input, through the XTest extension of
// the X display named by DISPLAY (the stand-in for GetSystemMetrics,
// SetCursorPos and SendInput) and of Inputdev's X11 back end (keybd_event
// and mouse_event).
//
// Buttons and the wheel act where the pointer is, as SendInput's button
// records without a move flag do. The wheel takes Windows' units (120 a
// notch, positive away from the user): X knows only whole notches (buttons 4
// and 5), so amounts are summed and one notch is sent per full 120, the rest
// kept for the next turn, as Windows applications sum fine-grained wheels.
//
// Threads: one thread at a time (Xlib is not made thread-safe here); the
// daemon uses it on its I/O thread only.
#pragma once

#include <memory>
#include <string>

namespace ks::platform {

enum class PointerButton { Left, Right, Middle };

class PointerInjector {
public:
    PointerInjector();
    ~PointerInjector();
    PointerInjector(const PointerInjector&) = delete;
    PointerInjector& operator=(const PointerInjector&) = delete;

    // Opens the display and checks for XTest. False, with why(), when either
    // is missing; every other call then does nothing.
    bool Open();
    bool IsOpen() const;
    const std::string& why() const { return why_; }

    // The primary screen's size in pixels, asked of the server on every call
    // (a resolution change takes effect at once); false when unknown.
    bool ScreenSize(int* width, int* height);
    // Puts the pointer at (x, y) of the primary screen; the server keeps it
    // inside the screen.
    void MoveTo(int x, int y);
    void Button(PointerButton button, bool down);
    void Wheel(int amount);
    // Presses or releases the key that yields `keysym` in the server's
    // current keymap; false when no key of the keymap yields it.
    bool Key(unsigned long keysym, bool down);
    // Sends what is buffered and waits until the server has handled it.
    void Sync();

private:
    struct Display;
    std::unique_ptr<Display> display_;
    int wheelRest_ = 0;
    std::string why_;
};

}  // namespace ks::platform
