#include "platform/media/WindowSizeWatch.h"

#include <X11/Xlib.h>

namespace ks::platform {

namespace {

int IgnoreXError(Display*, XErrorEvent*)
{
    return 0;
}

}  // namespace

WindowSizeWatch::WindowSizeWatch(uint32_t window) : connection_(std::make_unique<X11Connection>()), window_(window)
{
    if (!connection_->valid() || window == 0)
        return;
    Display* display = connection_->display();
    // A window id that names no window answers with BadWindow, which by
    // default ends the process.
    XErrorHandler previous = XSetErrorHandler(IgnoreXError);
    XSelectInput(display, window, StructureNotifyMask);
    XSync(display, False);
    XSetErrorHandler(previous);
    // Read after listening starts, so that no resize falls between the two.
    rect_ = GetWindowClientRect(*connection_, window);
}

WindowSizeWatch::~WindowSizeWatch() = default;

ClientRect WindowSizeWatch::Current()
{
    if (!connection_->valid() || window_ == 0)
        return rect_;
    Display* display = connection_->display();
    while (XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == ConfigureNotify && event.xconfigure.window == static_cast<Window>(window_))
            rect_ = {0, 0, event.xconfigure.width, event.xconfigure.height};
        else if (event.type == DestroyNotify && event.xdestroywindow.window == static_cast<Window>(window_))
            rect_ = {};
    }
    return rect_;
}

}  // namespace ks::platform
