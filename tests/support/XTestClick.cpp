// Kept apart from every Qt and gtest header: Xlib's macros (Bool, Status,
// None) clash with theirs.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include "tests/support/ViewdeckTestSupport.h"

namespace vdtest {

bool ClickLeftAt(int x, int y)
{
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return false;
    int event = 0, error = 0, major = 0, minor = 0;
    const bool ok = XTestQueryExtension(display, &event, &error, &major, &minor);
    if (ok) {
        // The pointer is moved first because button events carry no position of their own; screen
        // -1 means the one the pointer is on.
        XTestFakeMotionEvent(display, -1, x, y, 0);
        XTestFakeButtonEvent(display, 1, True, 0);
        XTestFakeButtonEvent(display, 1, False, 0);
        // XSync sends the buffered requests and waits until the server has handled them, so the
        // click is delivered before the connection closes.
        XSync(display, False);
    }
    XCloseDisplay(display);
    return ok;
}

}  // namespace vdtest

namespace vdtest {

uint32_t WindowPixel(unsigned long window, int x, int y)
{
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return 0xFFFFFFFF;
    uint32_t rgb = 0xFFFFFFFF;
    if (XImage* image = XGetImage(display, window, x, y, 1, 1, AllPlanes, ZPixmap)) {
        // Masking to 24 bits keeps a real pixel apart from the failure value: white reads as
        // 0x00FFFFFF, not 0xFFFFFFFF.
        rgb = uint32_t(XGetPixel(image, 0, 0) & 0xFFFFFF);
        XDestroyImage(image);
    }
    XCloseDisplay(display);
    return rgb;
}

}  // namespace vdtest
