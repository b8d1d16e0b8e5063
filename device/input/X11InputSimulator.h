// The back end that works wherever there is an X display: keys and mouse
// through XTest (keys by the HID usage's keysym in the server's keymap;
// absolute moves over the primary screen; the wheel in notches of 120),
// touches as mouse gestures of MockTouchDevice. Every input acts on the
// primary screen, whatever screen is selected.
//
// One thread at a time; the X connection is this object's own.
#pragma once

#include <memory>

#include "device/input/InputSimulator.h"
#include "device/input/MockTouchDevice.h"
#include "device/input/MouseSink.h"

namespace ks::platform {
class PointerInjector;
}

namespace ks::device {

class X11InputSimulator : public IInputSimulator {
public:
    // Opens $DISPLAY; without it (or without XTest) every call returns false.
    X11InputSimulator();
    ~X11InputSimulator() override;

    void SetScreen(int monitorIndex) override;
    bool Keyboard(const KeyEvent& event) override;
    bool Touch(const TouchEvent& event) override;
    bool Wheel(const int16_t& amount) override;
    bool Mouse(const MouseEvent& event) override;  // false for a type outside 0 to 6
    void ReleaseAll() override;

private:
    class Sink;
    std::unique_ptr<ks::platform::PointerInjector> pointer_;
    std::unique_ptr<Sink> sink_;
    std::unique_ptr<MockTouchDevice> touch_;
};

}  // namespace ks::device
