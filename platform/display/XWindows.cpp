/*
 * Finds the windows that can be captured and reads facts about single windows.
 * ListCapturableWindows takes the window manager's stacking list, or the root's children when
 * there is none, and keeps what PassesFilters lets through, topmost first. The other public
 * functions are separate queries of properties or attributes. A window may vanish between two
 * calls, so a failed read gives an empty, zero or false answer.
 */
#include "platform/display/XWindows.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XRes.h>

#include <algorithm>
#include <climits>

namespace ks::platform {

namespace {

constexpr long kIconStateWm = 3;  // IconicState of WM_STATE
constexpr unsigned long kAllDesktops = 0xFFFFFFFFul;

bool HasAtom(const std::vector<unsigned long>& atoms, Atom atom)
{
    return std::find(atoms.begin(), atoms.end(), atom) != atoms.end();
}

bool IsToolLike(XDisplay& c, Window w)
{
    static const char* const kToolTypes[] = {
        "_NET_WM_WINDOW_TYPE_DESKTOP",      "_NET_WM_WINDOW_TYPE_DOCK",         "_NET_WM_WINDOW_TYPE_TOOLBAR",
        "_NET_WM_WINDOW_TYPE_MENU",         "_NET_WM_WINDOW_TYPE_UTILITY",      "_NET_WM_WINDOW_TYPE_SPLASH",
        "_NET_WM_WINDOW_TYPE_DROPDOWN_MENU", "_NET_WM_WINDOW_TYPE_POPUP_MENU",  "_NET_WM_WINDOW_TYPE_TOOLTIP",
        "_NET_WM_WINDOW_TYPE_NOTIFICATION", "_NET_WM_WINDOW_TYPE_COMBO",        "_NET_WM_WINDOW_TYPE_DND",
    };
    // A window may carry several types: one tool type is enough to drop it, and a window without
    // the property is kept.
    const auto types = c.GetCardinals(w, c.GetAtom("_NET_WM_WINDOW_TYPE"), XA_ATOM);
    for (const char* name : kToolTypes)
        if (HasAtom(types, c.GetAtom(name)))
            return true;
    return false;
}

bool IsOnOtherDesktop(XDisplay& c, Window w)
{
    const auto current = c.GetCardinals(c.root(), c.GetAtom("_NET_CURRENT_DESKTOP"), XA_CARDINAL, 1);
    const auto desktop = c.GetCardinals(w, c.GetAtom("_NET_WM_DESKTOP"), XA_CARDINAL, 1);
    // A property missing on either side counts as the same desktop, so windows still pass where no
    // desktops are published.
    if (current.empty() || desktop.empty() || desktop[0] == kAllDesktops)
        return false;
    return desktop[0] != current[0];
}

bool PassesFilters(XDisplay& c, Window w)
{
    XWindowAttributes a{};
    {
        XErrorTrap trap(c);
        if (!XGetWindowAttributes(c.get(), w, &a) || trap.Failed())
            return false;
    }
    // The map state alone is not enough: some window managers keep minimised windows mapped.
    if (a.map_state != IsViewable || IsWindowMinimized(c, w))
        return false;
    if (a.c_class != InputOutput || a.width <= 0 || a.height <= 0)
        return false;
    // Override-redirect windows are those the window manager leaves alone, typically menus and
    // tooltips.
    if (a.override_redirect || IsToolLike(c, w))
        return false;
    return !IsOnOtherDesktop(c, w);
}

// A window manager that ends leaves its root properties behind, the client
// list of windows it no longer manages among them; the manager runs while the
// check window it names exists and names itself.
bool HasRunningWindowManager(XDisplay& c)
{
    const Atom check = c.GetAtom("_NET_SUPPORTING_WM_CHECK");
    const auto named = c.GetCardinals(c.root(), check, XA_WINDOW, 1);
    if (named.empty() || named[0] == 0)
        return false;
    // A stale id may be gone or belong to some other window by now; neither is expected to carry
    // this property naming itself.
    const auto self = c.GetCardinals(named[0], check, XA_WINDOW, 1);
    return !self.empty() && self[0] == named[0];
}

}  // namespace

std::vector<XId> ListCapturableWindows(XDisplay& c)
{
    std::vector<XId> stack;
    std::vector<unsigned long> clients;
    if (HasRunningWindowManager(c))
        clients = c.GetCardinals(c.root(), c.GetAtom("_NET_CLIENT_LIST_STACKING"), XA_WINDOW);
    if (!clients.empty()) {
        stack.assign(clients.rbegin(), clients.rend());  // the property runs bottom to top
    } else {
        Window rootReturn = 0, parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        XErrorTrap trap(c);
        if (XQueryTree(c.get(), c.root(), &rootReturn, &parent, &children, &count) && children) {
            // XQueryTree lists the children bottom to top, so they are read backwards. The
            // unsigned i stops at 1 and is used less one: three children are read at 2, 1, 0.
            for (unsigned int i = count; i > 0; --i)
                stack.push_back(children[i - 1]);
        }
        if (children)
            XFree(children);
    }
    std::vector<XId> result;
    for (XId w : stack)
        if (PassesFilters(c, w))
            result.push_back(w);
    return result;
}

std::string WindowTitle(XDisplay& c, XId window)
{
    std::string title = c.GetText(window, c.GetAtom("_NET_WM_NAME"));
    if (title.empty())
        title = c.GetText(window, XA_WM_NAME);
    return title;
}

std::optional<XWindowRect> WindowRectOnRoot(XDisplay& c, XId window)
{
    XErrorTrap trap(c);
    XWindowAttributes a{};
    Window child = 0;
    int x = 0, y = 0;
    // The attributes' own x and y are relative to the parent, often the window manager's frame, so
    // the window's (0, 0) is translated instead. A client at (4, 28) in a frame at (100, 50) gives
    // (104, 78), borders aside.
    if (!XGetWindowAttributes(c.get(), window, &a) ||
        !XTranslateCoordinates(c.get(), window, c.root(), 0, 0, &x, &y, &child) || trap.Failed())
        return std::nullopt;
    return XWindowRect{x, y, a.width, a.height};
}

uint32_t WindowProcessId(XDisplay& c, XId window)
{
    const auto value = c.GetCardinals(window, c.GetAtom("_NET_WM_PID"), XA_CARDINAL, 1);
    // The client writes this property itself; zero or a value above INT_MAX cannot be a process id
    // and leads on to asking the server.
    if (!value.empty() && value[0] != 0 && value[0] <= INT_MAX)
        return static_cast<uint32_t>(value[0]);
    int eventBase = 0, errorBase = 0;
    if (!XResQueryExtension(c.get(), &eventBase, &errorBase))
        return 0;
    XResClientIdSpec spec{window, XRES_CLIENT_ID_PID_MASK};
    long count = 0;
    XResClientIdValue* values = nullptr;
    uint32_t found = 0;
    XErrorTrap trap(c);
    if (XResQueryClientIds(c.get(), 1, &spec, &count, &values) == Success && !trap.Failed()) {
        for (long i = 0; i < count; ++i) {
            const pid_t pid = XResGetClientPid(&values[i]);
            // An entry that holds no process id gives -1, so the first positive one is taken.
            if (pid > 0) {
                found = static_cast<uint32_t>(pid);
                break;
            }
        }
    }
    if (values)
        XResClientIdsDestroy(count, values);
    return found;
}

bool IsWindowMinimized(XDisplay& c, XId window)
{
    const Atom wmState = c.GetAtom("WM_STATE");
    const auto state = c.GetCardinals(window, wmState, wmState, 2);
    if (!state.empty() && static_cast<long>(state[0]) == kIconStateWm)
        return true;
    return HasAtom(c.GetCardinals(window, c.GetAtom("_NET_WM_STATE"), XA_ATOM), c.GetAtom("_NET_WM_STATE_HIDDEN"));
}

// Viewable means that the window and its ancestors are mapped; a fully covered window still
// counts.
bool IsWindowViewable(XDisplay& c, XId window)
{
    XErrorTrap trap(c);
    XWindowAttributes a{};
    return XGetWindowAttributes(c.get(), window, &a) && !trap.Failed() && a.map_state == IsViewable;
}

bool IsWindowFullScreen(XDisplay& c, XId window)
{
    return HasAtom(c.GetCardinals(window, c.GetAtom("_NET_WM_STATE"), XA_ATOM),
                   c.GetAtom("_NET_WM_STATE_FULLSCREEN"));
}

// Each icon is its width, its height and then its pixels, so one of 16x16 takes 2 + 256 = 258
// items; several may follow one another.
std::vector<unsigned long> WindowIconProperty(XDisplay& c, XId window)
{
    return c.GetCardinals(window, c.GetAtom("_NET_WM_ICON"), XA_CARDINAL);
}

std::string WindowClass(XDisplay& c, XId window, int* error)
{
    XClassHint hint{};
    std::string result;
    XErrorTrap trap(c);
    // Zero here without an X error means that the window has no class hint. Xlib allocates both
    // strings, so the unused name is freed as well.
    if (XGetClassHint(c.get(), window, &hint)) {
        if (hint.res_class)
            result = hint.res_class;
        XFree(hint.res_name);
        XFree(hint.res_class);
    }
    *error = trap.Error();
    return result;
}

}  // namespace ks::platform
