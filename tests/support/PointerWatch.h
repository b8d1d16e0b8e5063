// An X client that watches what the daemon injects: a window over the whole
// screen that records button presses and releases and pointer motions, and
// the pointer's position from XQueryPointer. Kept apart from the gtest side:
// Xlib's macros clash with it.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace rdtest {

class PointerWatch {
public:
    PointerWatch();  // on DISPLAY
    ~PointerWatch();
    PointerWatch(const PointerWatch&) = delete;
    PointerWatch& operator=(const PointerWatch&) = delete;

    bool ok() const;
    bool Pointer(int* x, int* y);
    // Everything recorded since the last call: "press 1", "release 3", ...
    std::vector<std::string> TakeButtons();
    std::vector<std::pair<int, int>> TakeMotions();
    // Blocks (at most `timeoutMs`) until a motion to (x, y) arrives; the
    // events before it are dropped. For the benchmark's timing.
    bool WaitMotionTo(int x, int y, int timeoutMs);
    // Moves the pointer through XTest on this connection, as the daemon does.
    void InjectMotion(int x, int y);

private:
    void Drain();
    struct X;
    std::unique_ptr<X> x_;
    std::vector<std::string> buttons_;
    std::vector<std::pair<int, int>> motions_;
};

}  // namespace rdtest
