#include "platform/media/X11Window.h"

#include <X11/Xlib.h>

#include <cstdlib>

namespace ks::platform {

namespace {

// A window that disappears while we query it makes Xlib report BadWindow
// through the error handler, whose default ends the process. Queries here
// install a handler that only records the error, for the duration of one call.
// Xlib's handler is process-wide; the handler below ignores every error, so a
// concurrent query on another connection cannot be hurt by it.
int IgnoreXError(Display*, XErrorEvent*)
{
    return 0;
}

bool QueryAttributes(const X11Connection& connection, uint32_t window, XWindowAttributes* attributes)
{
    if (!connection.valid() || window == 0)
        return false;
    XErrorHandler previous = XSetErrorHandler(IgnoreXError);
    const Status ok = XGetWindowAttributes(connection.display(), window, attributes);
    XSync(connection.display(), False);
    XSetErrorHandler(previous);
    return ok != 0;
}

}  // namespace

namespace {

thread_local std::optional<std::string> t_displayName;

Display* OpenThreadDisplay()
{
    if (!t_displayName)
        return XOpenDisplay(nullptr);
    if (t_displayName->empty())
        return nullptr;
    return XOpenDisplay(t_displayName->c_str());
}

}  // namespace

std::string DisplayNameFromEnvironment()
{
    const char* name = std::getenv("DISPLAY");
    return name ? name : "";
}

void SetThreadDisplayName(std::optional<std::string> name)
{
    t_displayName = std::move(name);
}

X11Connection::X11Connection() : display_(OpenThreadDisplay()) {}

X11Connection::~X11Connection()
{
    if (display_)
        XCloseDisplay(display_);
}

ClientRect GetWindowClientRect(const X11Connection& connection, uint32_t window)
{
    XWindowAttributes attributes{};
    if (!QueryAttributes(connection, window, &attributes))
        return {};
    return {0, 0, attributes.width, attributes.height};
}

bool IsWindowViewable(const X11Connection& connection, uint32_t window)
{
    XWindowAttributes attributes{};
    if (!QueryAttributes(connection, window, &attributes))
        return false;
    return attributes.map_state == IsViewable;
}

}  // namespace ks::platform
