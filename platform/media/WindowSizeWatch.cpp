#include "platform/media/WindowSizeWatch.h"

#include <X11/Xlib.h>

#include "platform/display/XDisplay.h"

namespace ks::platform {

WindowSizeWatch::WindowSizeWatch(const X11Connection& connection, uint32_t window)
    : connection_(connection), window_(window)
{
    if (!connection_.valid() || window_ == 0)
        return;
    Display* display = connection_.display();
    XErrorTrap trap(display);  // a window id that names no window answers BadWindow
    XSelectInput(display, window_, StructureNotifyMask);
    // Read after listening starts, so that no resize falls between the two.
    XWindowAttributes attributes{};
    const Status read = XGetWindowAttributes(display, window_, &attributes);
    if (trap.Error() != 0 || read == 0)
        return;
    rect_ = {0, 0, attributes.width, attributes.height};
    gone_ = false;
}

ClientRect WindowSizeWatch::Current()
{
    if (gone_)
        return {};
    Display* display = connection_.display();
    const auto window = static_cast<Window>(window_);
    XEvent event;
    // Only this window's structure events (all of them, so that maps and
    // moves do not pile up): whatever else the connection receives stays
    // queued for its other users.
    while (!gone_ && XCheckWindowEvent(display, window, StructureNotifyMask, &event)) {
        if (event.type == ConfigureNotify) {
            rect_ = {0, 0, event.xconfigure.width, event.xconfigure.height};
        } else if (event.type == DestroyNotify) {
            gone_ = true;
            rect_ = {};
        }
    }
    return rect_;
}

}  // namespace ks::platform
