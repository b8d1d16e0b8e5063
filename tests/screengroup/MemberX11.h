// Pointer input for the viewer widget tests, injected with XTest through
// plain Xlib.
#pragma once

#include <cstdint>
#include <vector>

namespace sgtest {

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
