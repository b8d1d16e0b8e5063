// The X display of the viewer widget tests, through plain Xlib: a window's
// pixels as shown, and pointer input injected with XTest.
#pragma once

#include <cstdint>
#include <vector>

namespace sgtest {

// The pixel at (x, y) of an X window as 0xRRGGBB; all bits set when it
// cannot be read.
uint32_t WindowPixel(unsigned long window, int x, int y);

// One pointer step on the screen: a move to (x, y) when button is 0,
// otherwise a press or release of that button.
struct PointerStep {
    int x = 0;
    int y = 0;
    int button = 0;
    bool press = false;
};
bool FakePointer(const std::vector<PointerStep>& steps);

}  // namespace sgtest
