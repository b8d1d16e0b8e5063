#include "platform/media/GlxContext.h"

#include <GL/glx.h>
#include <X11/Xlib.h>

#include "platform/media/X11Window.h"
#include "platform/display/XDisplay.h"

namespace ks::platform {

GlxContext::GlxContext() = default;

GlxContext::~GlxContext()
{
    if (context_ && connection_ && connection_->valid()) {
        glXMakeCurrent(connection_->display(), None, nullptr);
        glXDestroyContext(connection_->display(), static_cast<GLXContext>(context_));
    }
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
    Display* display = connection_->display();
    // Context creation reports failures (BadMatch, BadWindow) as X errors.
    XErrorTrap trap(display);

    XWindowAttributes attributes{};
    if (window == 0 || !XGetWindowAttributes(display, window, &attributes) || trap.Error() != 0) {
        *failedStep = Step::ChoosePixelFormat;
        *error = trap.Error();
        return false;
    }
    const VisualID visualId = XVisualIDFromVisual(attributes.visual);

    // 24 colour bits, double-buffered RGBA on a window; a depth buffer when the
    // visual has one (the picture is a single quad, it never needs one).
    const int wanted[] = {GLX_X_RENDERABLE, True, GLX_DRAWABLE_TYPE, GLX_WINDOW_BIT,
                          GLX_RENDER_TYPE,  GLX_RGBA_BIT, GLX_DOUBLEBUFFER, True,
                          GLX_RED_SIZE,     8, GLX_GREEN_SIZE, 8, GLX_BLUE_SIZE, 8, None};
    int count = 0;
    GLXFBConfig* configs = glXChooseFBConfig(display, XScreenNumberOfScreen(attributes.screen), wanted, &count);
    GLXFBConfig chosen = nullptr;
    for (int i = 0; configs && i < count && !chosen; ++i) {
        int id = 0;
        if (glXGetFBConfigAttrib(display, configs[i], GLX_VISUAL_ID, &id) == Success &&
            static_cast<VisualID>(id) == visualId)
            chosen = configs[i];
    }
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
    context_ = context;
    window_ = window;
    if (!glXMakeCurrent(display, window, context) || trap.Error() != 0) {
        *failedStep = Step::MakeCurrent;
        *error = trap.Error();
        return false;
    }
    return true;
}

void GlxContext::SwapBuffers()
{
    if (context_)
        glXSwapBuffers(connection_->display(), window_);
}

bool GlxContext::ReleaseCurrent()
{
    if (!context_)
        return true;
    return glXMakeCurrent(connection_->display(), None, nullptr) == True;
}

}  // namespace ks::platform
