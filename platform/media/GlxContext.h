// An OpenGL context on an existing X11 window through GLX: the Linux stand-in
// for a WGL context on a window's device context.
//
// The window's visual was fixed when the window was created, so "choosing a
// pixel format" means finding a double-buffered RGBA frame-buffer
// configuration of that very visual. Created, made current, used and
// destroyed on one thread, or made ahead of its window: created on a hidden
// window of its own on one thread, then moved to the real window on the
// thread that draws (the context is current on one thread at a time).
#pragma once

#include <cstdint>
#include <memory>

namespace ks::platform {

class X11Connection;

class GlxContext {
public:
    // The step at which Create failed, named after the WGL step it stands for.
    enum class Step { NoFailure, ChoosePixelFormat, SetPixelFormat, CreateContext, MakeCurrent };

    GlxContext();
    // Releases the context (made not current first) and the X connection.
    ~GlxContext();
    GlxContext(const GlxContext&) = delete;
    GlxContext& operator=(const GlxContext&) = delete;

    // Opens its own X connection, finds a configuration for the window's
    // visual, creates a context and makes it current on the calling thread.
    // On failure returns false and tells the failed step and an error number.
    bool Create(uint32_t window, Step* failedStep, int* error);

    // Opens its own X connection (one that outlives its server's loss), makes
    // a context for the visual `visualId` of the default screen (0: its
    // default visual) and makes it current on a hidden 1x1 window of that
    // visual.
    bool CreateHidden(unsigned long visualId, Step* failedStep, int* error);
    // Makes the context of CreateHidden current on `window` on the calling
    // thread, then destroys the hidden window; fails (SetPixelFormat) when
    // the window's visual is another one, which `windowVisual` then tells.
    // The context stays usable on its hidden window after a failure.
    bool MoveTo(uint32_t window, Step* failedStep, int* error, unsigned long* windowVisual = nullptr);
    // Makes the context current on the calling thread again, on the window it
    // has (the context must be current nowhere else).
    bool MakeCurrent();

    void SwapBuffers();

    // Releases the context from the calling thread; false when GLX refuses.
    bool ReleaseCurrent();

    const X11Connection* connection() const { return connection_.get(); }

private:
    bool CreateFor(uint32_t window, unsigned long visualId, int screen, Step* failedStep, int* error);
    void DestroyHiddenWindow();

    std::unique_ptr<X11Connection> connection_;
    uint32_t window_ = 0;
    unsigned long hiddenWindow_ = 0;  // CreateHidden's, until MoveTo
    unsigned long hiddenColormap_ = 0;
    unsigned long visualId_ = 0;
    int screen_ = 0;
    void* context_ = nullptr;  // GLXContext
};

}  // namespace ks::platform
