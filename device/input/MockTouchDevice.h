// Touch input as mouse gestures, for a back end that cannot inject touches:
// one finger taps (click, double click), holds (right click) and drags; two
// fingers moving together vertically turn the wheel.
//
// States: InitState -> DispatchState -> MouseState or GestureState ->
// InitState. Nothing times out: a long press is told only at the release.
// One thread at a time; each emulator keeps its own gesture data.
#pragma once

#include <cstdint>
#include <functional>
#include <map>

#include "device/input/InputSimulator.h"
#include "device/input/MouseSink.h"

namespace ks::device {

class MockTouchDevice {
public:
    using Clock = std::function<int64_t()>;  // milliseconds of a steady clock

    // `screenHeight` in pixels scales the two-finger scroll. `sink` must
    // outlive the emulator.
    MockTouchDevice(IMouseSink& sink, uint16_t screenHeight, Clock clock = {});
    ~MockTouchDevice();
    MockTouchDevice(const MockTouchDevice&) = delete;
    MockTouchDevice& operator=(const MockTouchDevice&) = delete;

    void Handle(const TouchEvent& event);

    // Gesture data shared by the states.
    struct Data {
        IMouseSink* sink = nullptr;
        Clock clock;
        TouchEvent tracked;      // the finger's down event, during a drag its last injected point
        bool dragging = false;
        int64_t touchTime = 0;   // ms at the down and at every injected drag step; 0 after a gesture
        int lastGesture = 0;     // 0 none, 1 click, 2 double click, 3 right click, 4 drag
        uint16_t screenHeight = 0;
        uint16_t lastClickX = 0;
        uint16_t lastClickY = 0;
        struct Contact {
            TouchEvent down;
            TouchEvent last;
        };
        std::map<uint32_t, Contact> contacts;  // by touch id
        bool mess = false;                     // the fingers stopped moving together
        double scroll = 0;                     // wheel amount not sent yet
    };

    class State {
    public:
        virtual ~State() = default;
        virtual State* Handle(Data& data, const TouchEvent& event) = 0;
    };

private:
    Data data_;
    State* state_;
};

}  // namespace ks::device
