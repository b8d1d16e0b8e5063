// Kept apart from every Qt and gtest header: Xlib's macros (Bool, Status,
// None) clash with theirs.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include "tests/screengroup/MemberX11.h"

namespace sgtest {

bool FakePointer(const std::vector<PointerStep>& steps)
{
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return false;
    int event = 0, error = 0, major = 0, minor = 0;
    const bool ok = XTestQueryExtension(display, &event, &error, &major, &minor);
    for (const PointerStep& step : ok ? steps : std::vector<PointerStep>{}) {
        if (step.button == 0)
            XTestFakeMotionEvent(display, -1, step.x, step.y, 0);
        else
            XTestFakeButtonEvent(display, static_cast<unsigned>(step.button), step.press ? True : False, 0);
        XSync(display, False);
    }
    XCloseDisplay(display);
    return ok;
}

}  // namespace sgtest
