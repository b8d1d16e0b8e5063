// Where the X11 back end and its touch emulator send mouse input: one call
// per mouse_event-style record, so that the emulator's gestures can be
// checked against a recording sink and injected into X by the real one.
#pragma once

#include <cstdint>

namespace ks::device {

// Flags of a record, with the values Windows gives them.
enum MouseFlag : uint32_t {
    kMouseMove = 0x0001,
    kMouseLeftDown = 0x0002,
    kMouseLeftUp = 0x0004,
    kMouseRightDown = 0x0008,
    kMouseRightUp = 0x0010,
    kMouseMiddleDown = 0x0020,
    kMouseMiddleUp = 0x0040,
    kMouseWheel = 0x0800,
    kMouseAbsolute = 0x8000,
};

// A wheel notch in `data` units.
constexpr int32_t kWheelDelta = 120;

class IMouseSink {
public:
    virtual ~IMouseSink() = default;
    // With kMouseMove | kMouseAbsolute, (dx, dy) is a point in 0 to 65535 over
    // the primary screen; button flags act where the pointer is; with
    // kMouseWheel, `data` is the turn in kWheelDelta units, positive away
    // from the user.
    virtual void Send(uint32_t flags, int32_t dx, int32_t dy, int32_t data) = 0;
};

}  // namespace ks::device
