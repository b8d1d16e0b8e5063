/*
 * Offers each input to the back ends in order until one accepts it, and keeps a record of what is
 * held down. Keyboard, Touch and Mouse update that record only after a back end took the event, so
 * it reflects what was really injected. ReleaseAll turns the record into matching up events and
 * empties it. Wheel input holds nothing down and leaves no record.
 */
#include "device/input/InputSimulator.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "device/DeviceLog.h"
#include "device/input/VmultiInputSimulator.h"
#include "device/input/X11InputSimulator.h"

namespace ks::device {

namespace {

const char* StateName(uint8_t state)
{
    switch (state) {
    case TouchEvent::kDown: return "kDown";
    case TouchEvent::kMove: return "kMove";
    case TouchEvent::kUp: return "kUp";
    default: return "";
    }
}

// A free slot is all zero. A press at the corner (0, 0) still counts as held because its type is
// 1, 3 or 5.
bool IsPressed(const MouseEvent& slot) { return slot.x != 0 || slot.y != 0 || slot.type != 0; }

}  // namespace

std::string ToString(const TouchEvent& e)
{
    return fmt::format("TouchEvent: id={}, x={}, y={}, state={}, orientation={}, major={}, minor={}, pressure={}", e.id,
                       e.x, e.y, StateName(e.state), e.orientation, e.major, e.minor, e.pressure);
}

IInputSimulator::~IInputSimulator() = default;

std::unique_ptr<IInputSimulator> IInputSimulator::CreateInputSimulator()
{
    return std::make_unique<InputSimulator>();
}

InputSimulator::InputSimulator()
{
    backEnds_.push_back(VmultiInputSimulator::Create());
    backEnds_.push_back(std::make_unique<X11InputSimulator>());
    // Offer and SetScreen dereference every entry, so a back end that could not be created must be
    // dropped here.
    backEnds_.erase(std::remove(backEnds_.begin(), backEnds_.end(), nullptr), backEnds_.end());
}

InputSimulator::InputSimulator(std::vector<std::unique_ptr<IInputSimulator>> backEnds) : backEnds_(std::move(backEnds))
{
    backEnds_.erase(std::remove(backEnds_.begin(), backEnds_.end(), nullptr), backEnds_.end());
}

InputSimulator::~InputSimulator() = default;

// The list order is the priority: the first back end to return true ends the search, and later
// ones do not see the event. False means that all refused or the list is empty.
template <typename Call>
bool InputSimulator::Offer(Call call)
{
    for (const auto& backEnd : backEnds_) {
        if (call(*backEnd))
            return true;
    }
    return false;
}

void InputSimulator::SetScreen(int monitorIndex)
{
    // Releases come first because the remembered coordinates are relative to the old screen; sent
    // after the switch they would land elsewhere.
    ReleaseAll();
    for (const auto& backEnd : backEnds_)
        backEnd->SetScreen(monitorIndex);
}

bool InputSimulator::Keyboard(const KeyEvent& event)
{
    // A code past the tables would index the pressed-key table out of bounds
    // and reach the back ends' tables the same way; no HID usage gets there.
    if (event.key >= kKeyCodeCount) {
        KS_DEVICE_LOG(Logw, "Keyboard", fmt::format("Refused key code {}", event.key));
        return false;
    }
    if (!Offer([&](IInputSimulator& s) { return s.Keyboard(event); }))
        return false;
    // State 0 means pressed, so the nonzero key code is what marks an entry as held. Usage 0
    // stores {0, 0}, which reads as nothing held.
    if (event.state == 0)
        keys_[event.key] = {event.key, 0};
    else if (event.state == 1)
        keys_[event.key] = {};
    return true;
}

bool InputSimulator::Touch(const TouchEvent& event)
{
    if (!Offer([&](IInputSimulator& s) { return s.Touch(event); }))
        return false;
    switch (event.state) {
    case TouchEvent::kDown:
        touches_.push_back(event);
        break;
    case TouchEvent::kMove: {
        auto it = std::find_if(touches_.begin(), touches_.end(), [&](const TouchEvent& t) { return t.id == event.id; });
        // Only the position follows the finger, so that ReleaseAll lifts it where it last was. A
        // move for an id that is not down changes nothing here.
        if (it != touches_.end()) {
            it->x = event.x;
            it->y = event.y;
        }
        break;
    }
    case TouchEvent::kUp:
        touches_.erase(std::remove_if(touches_.begin(), touches_.end(),
                                      [&](const TouchEvent& t) { return t.id == event.id; }),
                       touches_.end());
        break;
    default:
        break;
    }
    return true;
}

bool InputSimulator::Wheel(const int16_t& amount)
{
    return Offer([&](IInputSimulator& s) { return s.Wheel(amount); });
}

bool InputSimulator::Mouse(const MouseEvent& event)
{
    if (!Offer([&](IInputSimulator& s) { return s.Mouse(event); }))
        return false;
    // Slots run left, right, middle but the type numbers run left, middle, right; hence 5 and 6
    // use slot 1, and 3 and 4 use slot 2.
    switch (event.type) {
    case 1: buttons_[0] = event; break;
    case 2: buttons_[0] = {}; break;
    case 5: buttons_[1] = event; break;
    case 6: buttons_[1] = {}; break;
    case 3: buttons_[2] = event; break;
    case 4: buttons_[2] = {}; break;
    default:
        // A move drags the held buttons' positions along but keeps their type, which ReleaseAll
        // needs to choose the matching up event.
        for (MouseEvent& slot : buttons_) {
            if (IsPressed(slot)) {
                slot.x = event.x;
                slot.y = event.y;
            }
        }
        break;
    }
    return true;
}

void InputSimulator::ReleaseAll()
{
    for (MouseEvent& slot : buttons_) {
        if (IsPressed(slot)) {
            // Works on a copy because Mouse() clears this very slot when the up event is accepted.
            // The reset after it also clears the slot when every back end refused.
            MouseEvent up = slot;
            switch (slot.type) {
            case 1: up.type = 2; break;
            case 5: up.type = 6; break;
            case 3: up.type = 4; break;
            default: up.type = 0; break;
            }
            if (up.type != 0)
                Mouse(up);
        }
        slot = {};
    }

    // The list is emptied up front and the ups go straight to Offer, so a refused release is
    // forgotten too and not repeated by the next ReleaseAll.
    const std::vector<TouchEvent> touches = std::exchange(touches_, {});
    for (TouchEvent up : touches) {
        up.state = TouchEvent::kUp;
        Offer([&](IInputSimulator& s) { return s.Touch(up); });
    }

    for (KeyEvent& entry : keys_) {
        if (entry.key != 0 || entry.state != 0) {
            if (entry.state == 0)
                Offer([&](IInputSimulator& s) { return s.Keyboard(KeyEvent{entry.key, 1}); });
            entry = {};
        }
    }
}

}  // namespace ks::device
