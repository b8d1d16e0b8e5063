// Facts about the top-level windows of an X display, for capture: which
// windows are worth capturing and each one's title, place, process, state,
// icon and class. Every call runs under the connection's mutex() when the
// connection is shared and answers empty, 0 or false for a window that has
// gone.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/display/XDisplay.h"

namespace ks::platform {

// The windows worth capturing, topmost first. The list comes from the window
// manager's _NET_CLIENT_LIST_STACKING while one runs, else from XQueryTree of
// the root window. A window is listed only when, in this order:
//  1. it is viewable and not minimised (WM_STATE iconic or
//     _NET_WM_STATE_HIDDEN);
//  2. it is an input-output window with a non-empty area;
//  3. it is neither override-redirect nor of a tool-like window type (desktop,
//     dock, toolbar, menu, utility, splash, pop-up, tooltip, notification,
//     combo, drag and drop);
//  4. it is not on another virtual desktop than the current one.
std::vector<XId> ListCapturableWindows(XDisplay& display);

// _NET_WM_NAME, else WM_NAME (UTF-8 or Latin-1 bytes as the window set them).
std::string WindowTitle(XDisplay& display, XId window);

struct XWindowRect {
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;
};
// The window's area in root coordinates; nothing when the window is gone.
std::optional<XWindowRect> WindowRectOnRoot(XDisplay& display, XId window);

// _NET_WM_PID, else the X resource extension's client pid; 0 when unknown.
uint32_t WindowProcessId(XDisplay& display, XId window);

bool IsWindowMinimized(XDisplay& display, XId window);
// Mapped with all its ancestors.
bool IsWindowViewable(XDisplay& display, XId window);
bool IsWindowFullScreen(XDisplay& display, XId window);
// The _NET_WM_ICON property as it stands: width, height, then the pixels of
// each icon.
std::vector<unsigned long> WindowIconProperty(XDisplay& display, XId window);
// The window class (the second part of WM_CLASS); empty, with the X error
// (else 0), when the window has none.
std::string WindowClass(XDisplay& display, XId window, int* error);

}  // namespace ks::platform
