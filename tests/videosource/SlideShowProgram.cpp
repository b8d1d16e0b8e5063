// Stands in for a presentation program in the presentation monitor's tests.
// It shows an editing window; SIGUSR1 opens a slide-show window that asks the
// window manager for full screen, SIGUSR2 closes it again.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>

namespace {

// The handlers only set these flags, because Xlib calls are not allowed inside a signal handler;
// the main loop does the work.
volatile sig_atomic_t g_open = 0;
volatile sig_atomic_t g_close = 0;

// All properties are set before the window is mapped, since a window manager reads the initial
// full-screen state at mapping time.
Window MakeWindow(Display* display, const char* title, int width, int height, bool fullScreen)
{
    Window root = DefaultRootWindow(display);
    Window w = XCreateSimpleWindow(display, root, 0, 0, width, height, 0, 0, 0);
    XChangeProperty(display, w, XInternAtom(display, "_NET_WM_NAME", False), XInternAtom(display, "UTF8_STRING", False),
                    8, PropModeReplace, reinterpret_cast<const unsigned char*>(title), static_cast<int>(strlen(title)));
    // Xlib reads 32-bit property data as an array of long, even where long has 64 bits, so the
    // address of a smaller pid_t would not do.
    long pid = getpid();
    XChangeProperty(display, w, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&pid), 1);
    if (fullScreen) {
        Atom state = XInternAtom(display, "_NET_WM_STATE_FULLSCREEN", False);
        XChangeProperty(display, w, XInternAtom(display, "_NET_WM_STATE", False), XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&state), 1);
    }
    XMapWindow(display, w);
    // The main loop waits in poll, which does not send Xlib's buffered requests.
    XFlush(display);
    return w;
}

}  // namespace

int main()
{
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return 1;
    // Until the handlers are installed, either signal would end the process. The editing window is
    // made afterwards, so once it is visible, signals can be sent.
    signal(SIGUSR1, [](int) { g_open = 1; });
    signal(SIGUSR2, [](int) { g_close = 1; });
    MakeWindow(display, "Deck - editing", 400, 300, false);
    const int screen = DefaultScreen(display);
    Window show = 0;
    while (true) {
        pollfd fd{ConnectionNumber(display), POLLIN, 0};
        // The 20 ms limit lets the loop see a flag even when no X event arrives.
        poll(&fd, 1, 20);
        // The events are read only to be dropped; left unread, they would make poll return at once
        // every time.
        while (XPending(display)) {
            XEvent event;
            XNextEvent(display, &event);
        }
        if (g_open && !show) {
            g_open = 0;
            show = MakeWindow(display, "Deck - slide show", DisplayWidth(display, screen),
                              DisplayHeight(display, screen), true);
        }
        if (g_close && show) {
            g_close = 0;
            XDestroyWindow(display, show);
            XFlush(display);
            show = 0;
        }
    }
}
