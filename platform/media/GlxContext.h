// An OpenGL context on an existing X11 window through GLX: the Linux stand-in
// for a WGL context on a window's device context.
//
// The window's visual was fixed when the window was created, so "choosing a
// pixel format" means finding a double-buffered RGBA frame-buffer
// configuration of that very visual. Created, made current, used and
// destroyed on one thread.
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

    void SwapBuffers();

    // Releases the context from the calling thread; false when GLX refuses.
    bool ReleaseCurrent();

    const X11Connection* connection() const { return connection_.get(); }

private:
    std::unique_ptr<X11Connection> connection_;
    uint32_t window_ = 0;
    void* context_ = nullptr;  // GLXContext
};

}  // namespace ks::platform
