#include "bench/projection/ScreenProbe.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

// A window resized under the probe makes XGetImage fail with BadMatch; that
// read counts as unreadable instead of ending the process.
int IgnoreError(Display*, XErrorEvent*) { return 0; }

}  // namespace

ScreenProbe::ScreenProbe() : m_display(XOpenDisplay(nullptr)) {}

ScreenProbe::~ScreenProbe()
{
    if (m_display)
        XCloseDisplay(m_display);
}

uint32_t ScreenProbe::Pixel(unsigned long window, int x, int y)
{
    if (!m_display)
        return 0xFFFFFFFF;
    uint32_t rgb = 0xFFFFFFFF;
    auto* previous = XSetErrorHandler(IgnoreError);
    if (XImage* image = XGetImage(m_display, window, x, y, 1, 1, AllPlanes, ZPixmap)) {
        rgb = uint32_t(XGetPixel(image, 0, 0) & 0xFFFFFF);
        XDestroyImage(image);
    }
    XSync(m_display, False);
    XSetErrorHandler(previous);
    return rgb;
}
