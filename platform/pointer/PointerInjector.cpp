/*
 * Turns pointer, wheel and key requests into XTest events on one X connection. Open has to succeed
 * first: it stores the connection in display_, and the request methods return early while that is
 * null. Events are flushed to the server at the end of each request, whereas Sync also waits until
 * they are handled. Wheel is the one request that carries state to the next call, in wheelRest_.
 */
#include "platform/pointer/PointerInjector.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include "platform/display/XDisplay.h"

namespace ks::platform {
namespace {

constexpr int kWheelNotch = 120;  // WHEEL_DELTA
constexpr unsigned kWheelUp = 4;
constexpr unsigned kWheelDown = 5;
// A sender cannot turn the wheel further than this in one message; a larger
// amount would otherwise keep the server busy with button pairs.
constexpr int kMaxNotchesPerTurn = 100;

}  // namespace

// Keeps XDisplay out of the header. Inside the class this name hides Xlib's, which is why the
// methods write ::Display.
struct PointerInjector::Display {
    std::unique_ptr<XDisplay> x;
};

PointerInjector::PointerInjector() = default;
// Defined here because unique_ptr can only delete Display where the type is complete.
PointerInjector::~PointerInjector() = default;

bool PointerInjector::Open()
{
    std::unique_ptr<XDisplay> d = XDisplay::Open("");
    if (!d) {
        why_ = "cannot open the X display";
        return false;
    }
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(d->get(), &eventBase, &errorBase, &major, &minor)) {
        why_ = "the X display has no XTest extension";
        return false;
    }
    // Stored only after both checks have passed, so a failed first call leaves IsOpen() false.
    display_ = std::make_unique<Display>();
    display_->x = std::move(d);
    why_.clear();
    return true;
}

bool PointerInjector::IsOpen() const { return display_ != nullptr; }

bool PointerInjector::ScreenSize(int* width, int* height)
{
    if (!display_)
        return false;
    ::Display* d = display_->x->get();
    XWindowAttributes root{};
    if (!XGetWindowAttributes(d, DefaultRootWindow(d), &root))
        return false;
    *width = root.width;
    *height = root.height;
    return true;
}

void PointerInjector::MoveTo(int x, int y)
{
    if (!display_)
        return;
    ::Display* d = display_->x->get();
    XTestFakeMotionEvent(d, DefaultScreen(d), x, y, CurrentTime);
    XFlush(d);
}

void PointerInjector::Button(PointerButton button, bool down)
{
    if (!display_)
        return;
    ::Display* d = display_->x->get();
    // X numbers the buttons left 1, middle 2, right 3, which is not the order of the enum.
    const unsigned x11Button = button == PointerButton::Left ? 1 : button == PointerButton::Middle ? 2 : 3;
    XTestFakeButtonEvent(d, x11Button, down ? True : False, CurrentTime);
    XFlush(d);
}

void PointerInjector::Wheel(int amount)
{
    if (!display_)
        return;
    ::Display* d = display_->x->get();
    // The rest keeps its sign: with 50 left over, an amount of 100 makes 150, so one notch up and
    // a rest of 30; -150 from zero gives one notch down and -30.
    const long total = static_cast<long>(wheelRest_) + amount;
    long notches = total / kWheelNotch;
    wheelRest_ = static_cast<int>(total % kWheelNotch);
    // The cap comes after the rest is taken, so notches beyond it are dropped, not carried over:
    // 24000 is 200 notches, of which 100 are sent.
    if (notches > kMaxNotchesPerTurn)
        notches = kMaxNotchesPerTurn;
    if (notches < -kMaxNotchesPerTurn)
        notches = -kMaxNotchesPerTurn;
    const unsigned button = notches > 0 ? kWheelUp : kWheelDown;
    for (long i = 0; i < (notches > 0 ? notches : -notches); ++i) {
        XTestFakeButtonEvent(d, button, True, CurrentTime);
        XTestFakeButtonEvent(d, button, False, CurrentTime);
    }
    XFlush(d);
}

bool PointerInjector::Key(unsigned long keysym, bool down)
{
    if (!display_)
        return false;
    ::Display* d = display_->x->get();
    // Only the key itself is sent; for a keysym on a shifted level the caller has to press the
    // modifier too.
    const KeyCode code = XKeysymToKeycode(d, static_cast<KeySym>(keysym));
    if (code == 0)
        return false;
    XTestFakeKeyEvent(d, code, down ? True : False, CurrentTime);
    XFlush(d);
    return true;
}

void PointerInjector::Sync()
{
    if (display_)
        XSync(display_->x->get(), False);
}

}  // namespace ks::platform
