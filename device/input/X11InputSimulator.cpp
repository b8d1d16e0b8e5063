/*
 * Carries out input events on an X display through one PointerInjector. Mouse and wheel events
 * become flag records for the Sink, which splits them into pointer calls; touches reach the same
 * Sink by way of MockTouchDevice, while keys go straight to the injector. The sink and the touch
 * emulator exist only if the display could be opened, so the methods test these pointers before
 * they use the injector.
 */
#include "device/input/X11InputSimulator.h"

#include <fmt/format.h>

#include "device/DeviceLog.h"
#include "platform/pointer/HidKeysyms.h"
#include "platform/pointer/PointerInjector.h"

namespace ks::device {

using ks::platform::PointerButton;

// mouse_event's record on the X display: the move first, then the buttons,
// then the wheel, as Windows applies a record's flags.
class X11InputSimulator::Sink : public IMouseSink {
public:
    explicit Sink(ks::platform::PointerInjector& pointer) : pointer_(pointer) {}

    void Send(uint32_t flags, int32_t dx, int32_t dy, int32_t data) override
    {
        // Both flags are needed for a move; without them dx and dy are ignored. If the screen size
        // cannot be read, the move is skipped but the buttons and wheel still act.
        if ((flags & kMouseMove) && (flags & kMouseAbsolute)) {
            int width = 0, height = 0;
            if (pointer_.ScreenSize(&width, &height)) {
                // 0 to 65535 spans the screen's pixels 0 to width - 1.
                pointer_.MoveTo(static_cast<int>(int64_t{dx} * width / 65536),
                                static_cast<int>(int64_t{dy} * height / 65536));
            }
        }
        // Each button's down comes before its up, so a record with both flags makes a click.
        static constexpr struct {
            uint32_t flag;
            PointerButton button;
            bool down;
        } kButtons[] = {
            {kMouseLeftDown, PointerButton::Left, true},     {kMouseLeftUp, PointerButton::Left, false},
            {kMouseRightDown, PointerButton::Right, true},   {kMouseRightUp, PointerButton::Right, false},
            {kMouseMiddleDown, PointerButton::Middle, true}, {kMouseMiddleUp, PointerButton::Middle, false},
        };
        for (const auto& b : kButtons) {
            if (flags & b.flag)
                pointer_.Button(b.button, b.down);
        }
        if (flags & kMouseWheel)
            pointer_.Wheel(data);
        pointer_.Sync();
    }

private:
    ks::platform::PointerInjector& pointer_;
};

// The sink refers to the injector and the emulator to the sink, so they are created in this order;
// the members' declaration order destroys them in reverse.
X11InputSimulator::X11InputSimulator() : pointer_(std::make_unique<ks::platform::PointerInjector>())
{
    if (!pointer_->Open()) {
        KS_DEVICE_LOG(Loge, "X11InputSimulator", fmt::format("No X11 input: {}", pointer_->why()));
        return;
    }
    int width = 0, height = 0;
    pointer_->ScreenSize(&width, &height);
    sink_ = std::make_unique<Sink>(*pointer_);
    touch_ = std::make_unique<MockTouchDevice>(*sink_, static_cast<uint16_t>(height));
}

// Defined here because the unique_ptr members need the complete types, which the header only
// declares.
X11InputSimulator::~X11InputSimulator() = default;

void X11InputSimulator::SetScreen(int) {}

bool X11InputSimulator::Keyboard(const KeyEvent& event)
{
    if (event.key == 0) {
        KS_DEVICE_LOG(Logw, "Write", "Unknown key");
        return true;
    }
    if (!sink_ || event.key >= kKeyCodeCount)
        return false;
    const uint32_t keysym = ks::platform::KeysymForHidUsage(event.key);
    if (keysym == 0) {
        KS_DEVICE_LOG(Logw, "Write", fmt::format("No key for usage {}", event.key));
        return false;
    }
    // State 0 presses, any other value releases. This step fails when the usage has a keysym but
    // the keymap has no key for it.
    if (!pointer_->Key(keysym, event.state == 0)) {
        KS_DEVICE_LOG(Logw, "Write", fmt::format("No key yields keysym {:#x} (usage {})", keysym, event.key));
        return false;
    }
    pointer_->Sync();
    return true;
}

bool X11InputSimulator::Touch(const TouchEvent& event)
{
    if (!touch_)
        return false;
    // The result says that the emulator received the event, not that it produced mouse input.
    touch_->Handle(event);
    return true;
}

bool X11InputSimulator::Wheel(const int16_t& amount)
{
    if (!sink_)
        return false;
    // The amount counts notches: 2 sends 240, and -1 sends -120, towards the user.
    sink_->Send(kMouseWheel, 0, 0, int32_t{amount} * kWheelDelta);
    return true;
}

bool X11InputSimulator::Mouse(const MouseEvent& event)
{
    // Indexed by event type, so the order matters: 3 and 4 are the middle button, 5 and 6 the
    // right one. Only type 0 has the move flags; a button event acts where the pointer already is,
    // whatever its x and y.
    static constexpr uint32_t kFlags[] = {kMouseMove | kMouseAbsolute, kMouseLeftDown,  kMouseLeftUp,  kMouseMiddleDown,
                                          kMouseMiddleUp,              kMouseRightDown, kMouseRightUp};
    if (!sink_ || event.type >= std::size(kFlags))
        return false;
    const uint32_t flags = kFlags[event.type];
    sink_->Send(flags, event.x, event.y, 0);
    KS_DEVICE_LOG(Logd, "Process",
                  fmt::format("mouse event, flag: {:x}, x: {}, y: {}, data: {}", flags, event.x, event.y, 0));
    return true;
}

void X11InputSimulator::ReleaseAll() {}

}  // namespace ks::device
