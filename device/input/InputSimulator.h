// Input injection: keys as USB HID keyboard usages (page 7), mouse and touch
// at absolute coordinates, 0 to 65535 over the target screen.
//
// IInputSimulator::CreateInputSimulator gives the composite: the virtual HID
// back end when its device exists, then the X11 back end, which is always
// there. No locking anywhere: one simulator is driven from one thread.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "inputdev_export.h"

namespace ks::device {

struct KeyEvent {
    uint32_t key = 0;    // HID usage; 0 is no key
    uint32_t state = 0;  // 0 pressed, 1 released
};

struct MouseEvent {
    uint16_t x = 0;
    uint16_t y = 0;
    uint16_t type = 0;  // 0 move, 1/2 left down/up, 3/4 middle down/up, 5/6 right down/up
};

struct TouchEvent {
    enum State : uint8_t { kDown = 0, kMove = 1, kUp = 2 };
    uint32_t id = 0;
    uint16_t x = 0;
    uint16_t y = 0;
    uint8_t state = kDown;
    uint8_t orientation = 0;
    uint16_t major = 0;
    uint16_t minor = 0;
    uint16_t pressure = 0;
};

// "TouchEvent: id=.., x=.., y=.., state=kDown, ..."
INPUTDEV_EXPORT std::string ToString(const TouchEvent& event);

// Key codes of 255 and above fit none of the tables and are refused.
constexpr uint32_t kKeyCodeCount = 255;

class INPUTDEV_EXPORT IInputSimulator {
public:
    IInputSimulator() = default;
    IInputSimulator(const IInputSimulator&) = default;
    IInputSimulator& operator=(const IInputSimulator&) = default;
    virtual ~IInputSimulator();

    virtual void SetScreen(int monitorIndex) = 0;
    // True when this simulator injected the input; false lets another try.
    virtual bool Keyboard(const KeyEvent& event) = 0;
    virtual bool Touch(const TouchEvent& event) = 0;
    virtual bool Wheel(const int16_t& amount) = 0;
    virtual bool Mouse(const MouseEvent& event) = 0;
    virtual void ReleaseAll() = 0;

    // Never empty.
    static std::unique_ptr<IInputSimulator> CreateInputSimulator();
};

// The back ends in order; each call goes to the first that accepts it, and
// what is held down (buttons, touches, keys) is remembered for ReleaseAll.
class INPUTDEV_EXPORT InputSimulator : public IInputSimulator {
public:
    // The usual list: virtual HID (when present), then X11.
    InputSimulator();
    // A given list, in order (empty entries are dropped).
    explicit InputSimulator(std::vector<std::unique_ptr<IInputSimulator>> backEnds);
    ~InputSimulator() override;

    void SetScreen(int monitorIndex) override;  // ReleaseAll first, then every back end
    bool Keyboard(const KeyEvent& event) override;
    bool Touch(const TouchEvent& event) override;
    bool Wheel(const int16_t& amount) override;
    bool Mouse(const MouseEvent& event) override;
    // Buttons (left, right, middle), then touches in the order they went
    // down, then keys in code order: each released once through the back ends.
    void ReleaseAll() override;

private:
    template <typename Call>
    bool Offer(Call call);

    std::vector<std::unique_ptr<IInputSimulator>> backEnds_;
    std::array<MouseEvent, 3> buttons_{};  // left, right, middle: the last accepted down
    std::vector<TouchEvent> touches_;
    std::array<KeyEvent, kKeyCodeCount> keys_{};
};

// HID usage -> Windows virtual-key code (0), grouped key code (5), or the
// GLFW key code (6); 255 entries each.
template <int Kind>
INPUTDEV_EXPORT const std::array<uint32_t, kKeyCodeCount>& GetKeyMap();

// Starts the first on-screen keyboard program found on the PATH; false
// when there is none or it cannot be started.
INPUTDEV_EXPORT bool OpenOnScreenKeyboard();

}  // namespace ks::device
