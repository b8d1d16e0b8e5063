/*
 * Turns touch events into mouse events with a state machine. A first finger is held back undecided
 * until it moves far enough, lifts or is joined by a second one; it then acts as a mouse (click,
 * double click, right click, drag) or as part of a scrolling gesture. Each state handles one event
 * and returns the state for the next. The states keep nothing themselves: all that lasts between
 * events is in the Data passed to them.
 */
#include "device/input/MockTouchDevice.h"

#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <cstdlib>

#include "device/DeviceLog.h"

namespace ks::device {

namespace {

// Distances in the events' 0 to 65535 units.
constexpr double kDragStart = 1500;     // a finger must travel this far before it drags
// Measured from the last position that was accepted, so slow movement adds up until it makes a
// step.
constexpr double kDragStep = 500;       // smaller steps of a drag are jitter
constexpr double kDoubleClickSlop = 500;
constexpr int64_t kLongPressMs = 500;   // held longer: right click
constexpr int32_t kSpreadLimit = 1500;  // two fingers drifting apart more than this: no scroll
constexpr double kScrollStep = 30;      // wheel units per injected turn

using Data = MockTouchDevice::Data;
using State = MockTouchDevice::State;

double Distance(int x1, int y1, int x2, int y2)
{
    return std::hypot(static_cast<double>(x1 - x2), static_cast<double>(y1 - y2));
}

double Distance(const TouchEvent& a, const TouchEvent& b) { return Distance(a.x, a.y, b.x, b.y); }

// Press carries no position and acts where the pointer stands, so a MoveTo has to come first
// unless the pointer is already there.
void MoveTo(Data& d, const TouchEvent& at) { d.sink->Send(kMouseMove | kMouseAbsolute, at.x, at.y, 0); }
void Press(Data& d, uint32_t flag) { d.sink->Send(flag, 0, 0, 0); }

#define TOUCH_LOG(fn, text) KS_DEVICE_LOG(fn, "Handle", text)

State& Init();
State& Dispatch();
State& AsMouse();
State& Gesture();

class InitState : public State {
public:
    State* Handle(Data& d, const TouchEvent& e) override
    {
        TOUCH_LOG(Logt, "InitState");
        if (e.state != TouchEvent::kDown)
            return this;
        // Nothing is sent yet, since this finger may still become a click, a drag or half of a
        // gesture. The down position and time are what the later states judge by.
        d.tracked = e;
        d.dragging = false;
        d.touchTime = d.clock();
        return &Dispatch();
    }
};

class DispatchState : public State {
public:
    State* Handle(Data& d, const TouchEvent& e) override
    {
        TOUCH_LOG(Logt, "DispatchState");
        switch (e.state) {
        case TouchEvent::kDown:
            if (e.id == d.tracked.id) {
                TOUCH_LOG(Logi, fmt::format("Ignore, duplicate down {}", e.id));
                return this;
            }
            // The first finger was held only in tracked, so both fingers are entered now. Each
            // contact starts with its down and last positions equal, that is, with no travel.
            d.contacts.emplace(d.tracked.id, Data::Contact{d.tracked, d.tracked});
            d.contacts.emplace(e.id, Data::Contact{e, e});
            TOUCH_LOG(Logi, fmt::format("GestureState begin: first: ({}),second: ({}) ", ToString(d.tracked), ToString(e)));
            return &Gesture();
        case TouchEvent::kMove:
            // tracked still holds the down position, so this is the total travel. The same event
            // goes on to the mouse state at once; 1500 also exceeds the drag step there, so the
            // drag starts without waiting for another move.
            if (Distance(e, d.tracked) >= kDragStart) {
                d.dragging = false;
                return AsMouse().Handle(d, e);
            }
            TOUCH_LOG(Logi, "Ignore due to TouchEvent error");
            return this;
        case TouchEvent::kUp:
            // Not matched against the tracked id: the mouse state sorts that out.
            d.dragging = false;
            return AsMouse().Handle(d, e);
        default:
            return this;
        }
    }
};

class MouseState : public State {
public:
    State* Handle(Data& d, const TouchEvent& e) override
    {
        TOUCH_LOG(Logt, "MouseState");
        // Once one finger acts as the mouse, other fingers are ignored, so a late second finger
        // cannot break a drag or start a gesture.
        if (e.id != d.tracked.id) {
            TOUCH_LOG(Logi, fmt::format("Ignore, expect id {}, now is {}", d.tracked.id, e.id));
            return this;
        }
        if (e.state == TouchEvent::kMove) {
            if (Distance(e, d.tracked) < kDragStep) {
                TOUCH_LOG(Logi, "Ignore due TouchEvent error");
                return this;
            }
            // Down at (10000, 10000) and a move to (12000, 10000) send: move to 10000, left down,
            // move to 12000. Pressing only after the move would grab whatever lies at the new
            // place.
            if (!d.dragging) {
                // The drag starts where the finger went down.
                MoveTo(d, d.tracked);
                Press(d, kMouseLeftDown);
            }
            MoveTo(d, e);
            d.tracked = e;
            d.dragging = true;
            d.touchTime = d.clock();
            return this;
        }
        if (e.state != TouchEvent::kUp)
            return this;

        // Dragging is tested first, so a long drag does not end as a right click. The button is
        // released at the last accepted position; the up event's own coordinates are not used.
        if (d.dragging) {
            MoveTo(d, d.tracked);
            Press(d, kMouseLeftUp);
            TOUCH_LOG(Logi, "Drag");
            d.lastGesture = 4;
        } else if (d.clock() - d.touchTime > kLongPressMs) {
            // The press is judged when the finger lifts: 501 ms is a right click, 500 ms still a
            // click.
            MoveTo(d, d.tracked);
            Press(d, kMouseRightDown);
            Press(d, kMouseRightUp);
            TOUCH_LOG(Logi, "RightClick");
            d.lastGesture = 3;
        } else if (d.lastGesture == 1 &&
                   Distance(d.tracked.x, d.tracked.y, d.lastClickX, d.lastClickY) < kDoubleClickSlop) {
            // The pointer still stands at the first click.
            Press(d, kMouseLeftDown);
            Press(d, kMouseLeftUp);
            TOUCH_LOG(Logi, "DoubleClick");
            // Value 2 keeps a third tap from pairing with the second: three short taps in one
            // place give Click, DoubleClick, Click.
            d.lastGesture = 2;
        } else {
            MoveTo(d, d.tracked);
            Press(d, kMouseLeftDown);
            Press(d, kMouseLeftUp);
            TOUCH_LOG(Logi, "Click");
            d.lastGesture = 1;
            d.lastClickX = d.tracked.x;
            d.lastClickY = d.tracked.y;
        }
        d.touchTime = 0;
        return &Init();
    }
};

class GestureState : public State {
public:
    State* Handle(Data& d, const TouchEvent& e) override
    {
        TOUCH_LOG(Logt, "GestureState");
        switch (e.state) {
        case TouchEvent::kDown:
            d.contacts.emplace(e.id, Data::Contact{e, e});
            return this;
        case TouchEvent::kMove:
            Move(d, e);
            return this;
        case TouchEvent::kUp: {
            d.contacts.erase(e.id);
            TOUCH_LOG(Logi, fmt::format("Erase {}, points left: {}", e.id, d.contacts.size()));
            // The gesture lasts until the last finger lifts, so a finger left behind does not turn
            // into a mouse click or drag.
            if (!d.contacts.empty())
                return this;
            d.touchTime = 0;
            d.mess = false;
            d.scroll = 0;
            return &Init();
        }
        default:
            return this;
        }
    }

private:
    static void Move(Data& d, const TouchEvent& e)
    {
        if (d.mess) {
            TOUCH_LOG(Logi, "Ignore due to mess");
            return;
        }
        auto moving = d.contacts.find(e.id);
        if (moving == d.contacts.end()) {
            TOUCH_LOG(Logi, fmt::format("Ignore due to not found {}", e.id));
            return;
        }
        // With one finger left there is nothing to compare or scroll, but the state stays.
        if (d.contacts.size() < 2)
            return;
        // The spread is judged on the stored positions, before this event.
        const Data::Contact& a = d.contacts.begin()->second;
        const Data::Contact& b = std::next(d.contacts.begin())->second;
        // Travel since the down, not the gap between the fingers, is compared. Both moving by 3000
        // differ by 0; one at +1000 and the other at -600 differ by 1600, over the limit of 1500,
        // and scrolling stays off until all fingers are lifted.
        const int32_t ax = a.last.x - a.down.x, bx = b.last.x - b.down.x;
        const int32_t ay = a.last.y - a.down.y, by = b.last.y - b.down.y;
        if (std::abs(bx - ax) > kSpreadLimit) {
            d.mess = true;
            TOUCH_LOG(Logi, fmt::format("in a mess 1, x1: before: {} now: {}, x2: before: {} now: {}", a.down.x, a.last.x,
                                        b.down.x, b.last.x));
            return;
        }
        if (std::abs(by - ay) > kSpreadLimit) {
            d.mess = true;
            TOUCH_LOG(Logi, fmt::format("in a mess 2, y1: before: {} now: {}, y2: before: {} now: {}", a.down.y, a.last.y,
                                        b.down.y, b.last.y));
            return;
        }
        // Only the first contact drives the wheel; counting both would scroll twice for one
        // movement.
        if (moving == d.contacts.begin()) {
            // With a screen height of 1080, a move of 700 units adds 700 * 3240 / 65535, about
            // 34.6. One turn of 30 is sent and 4.6 stays for the next move, so slow scrolling is
            // not lost. One event sends at most one turn.
            d.scroll += (static_cast<int32_t>(e.y) - a.last.y) * (d.screenHeight * 3.0 / 65535.0);
            if (d.scroll > kScrollStep) {
                d.sink->Send(kMouseWheel, 0, 0, static_cast<int32_t>(kScrollStep));
                d.scroll -= kScrollStep;
            } else if (d.scroll < -kScrollStep) {
                d.sink->Send(kMouseWheel, 0, 0, -static_cast<int32_t>(kScrollStep));
                d.scroll += kScrollStep;
            } else {
                TOUCH_LOG(Logi, fmt::format("Ignore due to delta {}", d.scroll));
            }
        }
        // Stored last because the scroll step above needs the previous position; done for either
        // finger so that the next spread check sees it.
        moving->second.last = e;
    }
};

// Each state is one object shared by all devices, so states must stay without members of their
// own.
State& Init()
{
    static InitState s;
    return s;
}
State& Dispatch()
{
    static DispatchState s;
    return s;
}
State& AsMouse()
{
    static MouseState s;
    return s;
}
State& Gesture()
{
    static GestureState s;
    return s;
}

// A steady clock does not jump when the system time is set, which could otherwise turn a short tap
// into a long press.
int64_t SteadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

// The sink is kept by address and must outlive this object. The clock has to count milliseconds,
// as its differences are compared with kLongPressMs; an empty one is replaced by the steady clock.
MockTouchDevice::MockTouchDevice(IMouseSink& sink, uint16_t screenHeight, Clock clock) : state_(&Init())
{
    data_.sink = &sink;
    data_.screenHeight = screenHeight;
    data_.clock = clock ? std::move(clock) : Clock(SteadyMs);
}

MockTouchDevice::~MockTouchDevice() = default;

void MockTouchDevice::Handle(const TouchEvent& event)
{
    state_ = state_->Handle(data_, event);
}

}  // namespace ks::device
