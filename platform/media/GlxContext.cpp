/*
 * Binds an OpenGL context to an X11 window over an X connection that the object owns. Create and
 * CreateHidden both open the connection, settle on a visual and hand over to CreateFor, which
 * leaves the context current on the calling thread. A context made on a hidden window changes
 * threads by ReleaseCurrent on the first and then MoveTo on the second, since GLX refuses a
 * context that is still current elsewhere. Failures come back as a step plus the trapped X error,
 * which stays 0 when no X error was behind them.
 */
#include "platform/media/GlxContext.h"

#include <GL/glx.h>
#include <X11/Xlib.h>

#include "platform/media/X11Window.h"
#include "platform/display/XDisplay.h"

namespace ks::platform {

namespace {

// The window's visual and screen; a window that is gone fails the first step.
bool QueryWindow(Display* display, uint32_t window, XWindowAttributes* attributes, GlxContext::Step* failedStep,
                 int* error)
{
    XErrorTrap trap(display);
    // Window 0 is turned down before a request is sent and so reports error 0; a destroyed window
    // reports the X error that was trapped.
    if (window == 0 || !XGetWindowAttributes(display, window, attributes) || trap.Error() != 0) {
        *failedStep = GlxContext::Step::ChoosePixelFormat;
        *error = trap.Error();
        return false;
    }
    return true;
}

}  // namespace

GlxContext::GlxContext() = default;

GlxContext::~GlxContext()
{
    // This body runs before connection_ is destroyed, so the display is still open. The context
    // goes first because it may still be current on the hidden window.
    if (context_ && connection_ && connection_->valid()) {
        glXMakeCurrent(connection_->display(), None, nullptr);
        glXDestroyContext(connection_->display(), static_cast<GLXContext>(context_));
    }
    DestroyHiddenWindow();
}

bool GlxContext::Create(uint32_t window, Step* failedStep, int* error)
{
    *failedStep = Step::NoFailure;
    *error = 0;
    connection_ = std::make_unique<X11Connection>();
    if (!connection_->valid()) {
        *failedStep = Step::ChoosePixelFormat;
        return false;
    }
    XWindowAttributes attributes{};
    if (!QueryWindow(connection_->display(), window, &attributes, failedStep, error))
        return false;
    return CreateFor(window, XVisualIDFromVisual(attributes.visual), XScreenNumberOfScreen(attributes.screen), failedStep,
                     error);
}

bool GlxContext::CreateHidden(unsigned long visualId, Step* failedStep, int* error)
{
    *failedStep = Step::NoFailure;
    *error = 0;
    connection_ = std::make_unique<X11Connection>(true);
    if (!connection_->valid()) {
        *failedStep = Step::ChoosePixelFormat;
        return false;
    }
    Display* display = connection_->display();
    XErrorTrap trap(display);
    const int screen = DefaultScreen(display);
    XVisualInfo wanted{};
    wanted.visualid = visualId != 0 ? visualId : XVisualIDFromVisual(DefaultVisual(display, screen));
    wanted.screen = screen;
    int count = 0;
    XVisualInfo* visual = XGetVisualInfo(display, VisualIDMask | VisualScreenMask, &wanted, &count);
    if (!visual || count < 1) {
        if (visual)
            XFree(visual);
        *failedStep = Step::ChoosePixelFormat;
        return false;
    }
    XSetWindowAttributes set{};
    // A window whose visual is not its parent's needs a colormap of that visual; an inherited one
    // would give BadMatch.
    set.colormap = XCreateColormap(display, RootWindow(display, screen), visual->visual, AllocNone);
    // Kept in the members at once, so that after a failed return below the destructor still frees
    // them.
    hiddenColormap_ = set.colormap;
    hiddenWindow_ = XCreateWindow(display, RootWindow(display, screen), 0, 0, 1, 1, 0, visual->depth, InputOutput,
                                  visual->visual, CWColormap, &set);
    XFree(visual);
    // XCreateWindow returns an id before the server has judged the request; the round trip brings
    // its error back before the test below.
    XSync(display, False);
    if (trap.Error() != 0 || hiddenWindow_ == 0) {
        *failedStep = Step::ChoosePixelFormat;
        *error = trap.Error();
        return false;
    }
    return CreateFor(static_cast<uint32_t>(hiddenWindow_), wanted.visualid, screen, failedStep, error);
}

bool GlxContext::CreateFor(uint32_t window, unsigned long visualId, int screen, Step* failedStep, int* error)
{
    Display* display = connection_->display();
    // Context creation reports failures (BadMatch, BadWindow) as X errors.
    XErrorTrap trap(display);
    // 24 colour bits, double-buffered RGBA on a window; a depth buffer when the
    // visual has one (the picture is a single quad, it never needs one).
    const int wanted[] = {GLX_X_RENDERABLE, True, GLX_DRAWABLE_TYPE, GLX_WINDOW_BIT,
                          GLX_RENDER_TYPE,  GLX_RGBA_BIT, GLX_DOUBLEBUFFER, True,
                          GLX_RED_SIZE,     8, GLX_GREEN_SIZE, 8, GLX_BLUE_SIZE, 8, None};
    int count = 0;
    GLXFBConfig* configs = glXChooseFBConfig(display, screen, wanted, &count);
    GLXFBConfig chosen = nullptr;
    // The first configuration with exactly this visual wins: with visuals 0x21, 0x27, 0x27 and
    // visualId 0x27, index 1 is taken.
    for (int i = 0; configs && i < count && !chosen; ++i) {
        int id = 0;
        if (glXGetFBConfigAttrib(display, configs[i], GLX_VISUAL_ID, &id) == Success &&
            static_cast<VisualID>(id) == visualId)
            chosen = configs[i];
    }
    // This frees only the array; the chosen handle stays usable afterwards.
    if (configs)
        XFree(configs);
    if (!chosen) {
        // No double-buffered configuration matches the window's visual: the
        // window cannot carry this context (WGL's SetPixelFormat failing).
        *failedStep = count > 0 ? Step::SetPixelFormat : Step::ChoosePixelFormat;
        return false;
    }

    GLXContext context = glXCreateNewContext(display, chosen, GLX_RGBA_TYPE, nullptr, True);
    if (trap.Error() != 0 || !context) {
        if (context)
            glXDestroyContext(display, context);
        *failedStep = Step::CreateContext;
        *error = trap.Error();
        return false;
    }
    // Stored before the context is made current, so that a failure there still leaves it to the
    // destructor.
    context_ = context;
    window_ = window;
    visualId_ = visualId;
    screen_ = screen;
    if (!glXMakeCurrent(display, window, context) || trap.Error() != 0) {
        *failedStep = Step::MakeCurrent;
        *error = trap.Error();
        return false;
    }
    return true;
}

bool GlxContext::MoveTo(uint32_t window, Step* failedStep, int* error, unsigned long* windowVisual)
{
    *failedStep = Step::NoFailure;
    *error = 0;
    if (!context_ || !connection_ || !connection_->valid()) {
        *failedStep = Step::CreateContext;
        return false;
    }
    Display* display = connection_->display();
    XErrorTrap trap(display);
    XWindowAttributes attributes{};
    if (!QueryWindow(display, window, &attributes, failedStep, error))
        return false;
    // Told before the comparison, so the caller learns the visual on a mismatch too and can create
    // a context for it.
    if (windowVisual)
        *windowVisual = XVisualIDFromVisual(attributes.visual);
    // A context cannot be bound to a window of another visual or screen. Testing first keeps the
    // present binding and gives this case a step of its own.
    if (XVisualIDFromVisual(attributes.visual) != visualId_ ||
        XScreenNumberOfScreen(attributes.screen) != screen_) {
        *failedStep = Step::SetPixelFormat;
        return false;
    }
    if (!glXMakeCurrent(display, window, static_cast<GLXContext>(context_)) || trap.Error() != 0) {
        *failedStep = Step::MakeCurrent;
        *error = trap.Error();
        return false;
    }
    // Changed only after success, so until then MakeCurrent and SwapBuffers keep using the hidden
    // window. That window may go now, as the context has left it.
    window_ = window;
    DestroyHiddenWindow();
    return true;
}

bool GlxContext::MakeCurrent()
{
    if (!context_ || !connection_ || !connection_->valid())
        return false;
    return glXMakeCurrent(connection_->display(), window_, static_cast<GLXContext>(context_)) == True;
}

void GlxContext::DestroyHiddenWindow()
{
    if (!connection_ || !connection_->valid())
        return;
    Display* display = connection_->display();
    if (hiddenWindow_)
        XDestroyWindow(display, hiddenWindow_);
    if (hiddenColormap_)
        XFreeColormap(display, hiddenColormap_);
    // Zeroed so that the destructor's call after MoveTo does not destroy the same ids twice.
    hiddenWindow_ = 0;
    hiddenColormap_ = 0;
    // The requests above are only queued; without the flush the window could linger until the
    // connection is next used.
    XFlush(display);
}

void GlxContext::SwapBuffers()
{
    if (context_)
        glXSwapBuffers(connection_->display(), window_);
}

bool GlxContext::ReleaseCurrent()
{
    // With no context there is nothing to release, which counts as success.
    if (!context_)
        return true;
    return glXMakeCurrent(connection_->display(), None, nullptr) == True;
}

}  // namespace ks::platform
