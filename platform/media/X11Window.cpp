/*
 * Opens X connections for the calling thread and answers size, visual and visibility queries about
 * windows. A thread-local name decides which display a new connection opens, so it has to be set
 * on that thread before connecting; connections already open keep theirs.
 */
#include "platform/media/X11Window.h"

#include <X11/Xlib.h>

#include "platform/display/XDisplay.h"

namespace ks::platform {

namespace {

// A window that disappears while we query it makes Xlib report BadWindow
// through the error handler, whose default ends the process: the query traps it.
bool QueryAttributes(const X11Connection& connection, uint32_t window, XWindowAttributes* attributes)
{
    if (!connection.valid() || window == 0)
        return false;
    XErrorTrap trap(connection.display());
    const Status ok = XGetWindowAttributes(connection.display(), window, attributes);
    return trap.Error() == 0 && ok != 0;
}

}  // namespace

namespace {

thread_local std::optional<std::string> t_displayName;

std::unique_ptr<XDisplay> OpenThreadDisplay(XDisplay::Loss loss = XDisplay::Loss::EndProcess)
{
    if (!t_displayName)
        return XDisplay::Open("", loss);
    // The empty name stops here: passed on to Open, it would look the same as the unset case
    // above.
    if (t_displayName->empty())
        return nullptr;
    return XDisplay::Open(*t_displayName, loss);
}

}  // namespace

std::string DisplayNameFromEnvironment()
{
    return XDisplay::NameFromEnvironment();
}

void SetThreadDisplayName(std::optional<std::string> name)
{
    t_displayName = std::move(name);
}

std::string ThreadDisplayName()
{
    return t_displayName ? *t_displayName : DisplayNameFromEnvironment();
}

X11Connection::X11Connection() : display_(OpenThreadDisplay()) {}

X11Connection::X11Connection(bool survivesServerLoss)
    : display_(OpenThreadDisplay(survivesServerLoss ? XDisplay::Loss::SurviveServerLoss : XDisplay::Loss::EndProcess))
{
}

// Defined here because the header only declares XDisplay, and unique_ptr needs the complete type
// to delete it.
X11Connection::~X11Connection() = default;

_XDisplay* X11Connection::display() const
{
    return display_ ? display_->get() : nullptr;
}

ClientRect GetWindowClientRect(const X11Connection& connection, uint32_t window)
{
    XWindowAttributes attributes{};
    if (!QueryAttributes(connection, window, &attributes))
        return {};
    // The origin is 0, 0 because the attributes' own x and y are relative to the parent window.
    return {0, 0, attributes.width, attributes.height};
}

unsigned long GetWindowVisual(const X11Connection& connection, uint32_t window)
{
    XWindowAttributes attributes{};
    if (!QueryAttributes(connection, window, &attributes))
        return 0;
    return XVisualIDFromVisual(attributes.visual);
}

bool IsWindowViewable(const X11Connection& connection, uint32_t window)
{
    XWindowAttributes attributes{};
    if (!QueryAttributes(connection, window, &attributes))
        return false;
    // A mapped window with an unmapped ancestor is IsUnviewable, so it gives false as well.
    return attributes.map_state == IsViewable;
}

}  // namespace ks::platform
