// Helpers of the Inputdev tests: a private Xvfb as DISPLAY, and the X
// keyboard's state as another client sees it. Xlib stays in the .cpp: its
// macros clash with gtest.
#pragma once

#include <memory>
#include <string>

#include "tests/support/Processes.h"

namespace kdtest {

constexpr int kScreenWidth = 1920;
constexpr int kScreenHeight = 1080;

// An Xvfb of kScreenWidth x kScreenHeight made DISPLAY for this process.
class Display {
public:
    Display();
    bool ready() const { return !xvfb_.display().empty(); }
    std::string why() const { return xvfb_.why(); }

private:
    kstest::XvfbServer xvfb_;
};

// A second connection to DISPLAY that reads which keys are down.
class KeyState {
public:
    KeyState();
    ~KeyState();
    KeyState(const KeyState&) = delete;
    KeyState& operator=(const KeyState&) = delete;
    bool ok() const;
    // Whether the key that the keymap gives `keysym` is down; false when no key gives it.
    bool Down(unsigned long keysym);
    // The number of keys down.
    int CountDown();

private:
    struct X;
    std::unique_ptr<X> x_;
};

}  // namespace kdtest
