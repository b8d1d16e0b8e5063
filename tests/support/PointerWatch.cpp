/*
 * Covers the root window with an input window of its own and reads the pointer events that the X
 * server sends to it. Drain sorts queued events into a button list and a motion list, and each
 * Take method drains first and then empties just its own list. WaitMotionTo reads the same queue
 * directly, so events it consumes reach neither list.
 */
#include "tests/support/PointerWatch.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <poll.h>

#include <chrono>

namespace rdtest {

struct PointerWatch::X {
    ::Display* display = nullptr;
    Window window = 0;
};

PointerWatch::PointerWatch() : x_(std::make_unique<X>())
{
    x_->display = XOpenDisplay(nullptr);
    if (!x_->display)
        return;
    ::Display* d = x_->display;
    XSetWindowAttributes attributes{};
    // Override-redirect keeps a window manager from placing, framing or resizing the window, which
    // has to stay over the whole root.
    attributes.override_redirect = True;
    attributes.event_mask = ButtonPressMask | ButtonReleaseMask | PointerMotionMask;
    const Window root = DefaultRootWindow(d);
    XWindowAttributes rootAttributes{};
    XGetWindowAttributes(d, root, &rootAttributes);
    x_->window = XCreateWindow(d, root, 0, 0, rootAttributes.width, rootAttributes.height, 0, CopyFromParent,
                               InputOutput, CopyFromParent, CWOverrideRedirect | CWEventMask, &attributes);
    XMapRaised(d, x_->window);
    // Waits until the server has handled the create and map requests, so input injected after the
    // constructor returns finds the window in place.
    XSync(d, False);
}

PointerWatch::~PointerWatch()
{
    if (x_->display) {
        if (x_->window)
            XDestroyWindow(x_->display, x_->window);
        XCloseDisplay(x_->display);
    }
}

bool PointerWatch::ok() const { return x_->display && x_->window; }

bool PointerWatch::Pointer(int* x, int* y)
{
    if (!ok())
        return false;
    Window rootReturn = 0, child = 0;
    int wx = 0, wy = 0;
    unsigned mask = 0;
    return XQueryPointer(x_->display, DefaultRootWindow(x_->display), &rootReturn, &child, x, y, &wx, &wy, &mask);
}

void PointerWatch::Drain()
{
    if (!ok())
        return;
    // The round trip brings in events the server generated before it answered. False keeps them in
    // the queue for the loop below.
    XSync(x_->display, False);
    while (XPending(x_->display) > 0) {
        XEvent e;
        XNextEvent(x_->display, &e);
        if (e.type == ButtonPress || e.type == ButtonRelease)
            buttons_.push_back(std::string(e.type == ButtonPress ? "press " : "release ") +
                               std::to_string(e.xbutton.button));
        else if (e.type == MotionNotify)
            motions_.emplace_back(e.xmotion.x_root, e.xmotion.y_root);
    }
}

std::vector<std::string> PointerWatch::TakeButtons()
{
    Drain();
    return std::exchange(buttons_, {});
}

std::vector<std::pair<int, int>> PointerWatch::TakeMotions()
{
    Drain();
    return std::exchange(motions_, {});
}

bool PointerWatch::WaitMotionTo(int x, int y, int timeoutMs)
{
    if (!ok())
        return false;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // The queue is emptied before poll because Xlib may already have read events off the
        // socket, which would then stay silent until the timeout.
        while (XPending(x_->display) > 0) {
            XEvent e;
            XNextEvent(x_->display, &e);
            if (e.type == MotionNotify && e.xmotion.x_root == x && e.xmotion.y_root == y)
                return true;
        }
        // Recomputed on each pass, since other events also wake poll. Less than a millisecond left
        // truncates to 0 and ends the wait.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd p{ConnectionNumber(x_->display), POLLIN, 0};
        ::poll(&p, 1, static_cast<int>(left.count()));
    }
}

void PointerWatch::InjectMotion(int x, int y)
{
    if (!ok())
        return;
    // The last argument is a delay and CurrentTime is 0, so the motion is immediate. Without the
    // flush the request could sit in Xlib's buffer.
    XTestFakeMotionEvent(x_->display, DefaultScreen(x_->display), x, y, CurrentTime);
    XFlush(x_->display);
}

}  // namespace rdtest
