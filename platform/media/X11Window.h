// The X11 side of a native video window: the window handle that the video
// sink receives is an X11 window id on the default display ($DISPLAY).
//
// One X11Connection per thread that uses it: Xlib connections are not shared
// between threads here (XInitThreads is not required of the host program).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

struct _XDisplay;

namespace ks::platform {

class XDisplay;

// $DISPLAY as the calling thread reads it now; empty when unset.
std::string DisplayNameFromEnvironment();

// The display that connections made on the calling thread open, fixed by the
// thread that started it: a worker given its display never reads the
// environment, which another thread may be changing (getenv is not safe
// against setenv). An empty name means no display. Threads without one read
// $DISPLAY when they connect.
void SetThreadDisplayName(std::optional<std::string> name);
// The display name connections made on the calling thread open now.
std::string ThreadDisplayName();

class X11Connection {
public:
    // Opens the calling thread's display (see SetThreadDisplayName); valid()
    // tells whether that worked. A connection that survives its server's
    // loss fails its later calls instead of ending the process.
    X11Connection();
    explicit X11Connection(bool survivesServerLoss);
    ~X11Connection();
    X11Connection(const X11Connection&) = delete;
    X11Connection& operator=(const X11Connection&) = delete;

    bool valid() const { return display_ != nullptr; }
    _XDisplay* display() const;

private:
    std::unique_ptr<XDisplay> display_;
};

struct ClientRect {
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;
};

// The window's client area, {0, 0, width, height}; all 0 when the window does
// not exist (any more) or the connection is not valid. An unmapped window keeps
// its size, as a hidden Win32 window does.
ClientRect GetWindowClientRect(const X11Connection& connection, uint32_t window);

// The window's visual (its VisualID); 0 when the window does not exist.
unsigned long GetWindowVisual(const X11Connection& connection, uint32_t window);

// Whether the window is mapped and viewable (not hidden, not iconified).
bool IsWindowViewable(const X11Connection& connection, uint32_t window);

}  // namespace ks::platform
