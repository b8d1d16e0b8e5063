/*
 * Forwards each OpenGlWindow call to a private implementation that owns a GLX context and a watch
 * on the window's size. A context comes either from Init, directly on the video window, or from
 * InitHidden followed by MoveTo. Only Init and MoveTo start the size watch, so a hidden context
 * reports an empty client area. The watch works on the context's connection and therefore has to
 * be destroyed before the context.
 */
#include "videosink/OpenGlWindow.h"

#include "platform/media/GlxContext.h"
#include "platform/media/WindowSizeWatch.h"
#include "videosink/SinkLog.h"

namespace videosink {

namespace {

const char kCategory[] = "VIDEO_SINK::opengl_window";

}  // namespace

class OpenGlWindow::OpenGlWindowImpl {
public:
    ~OpenGlWindowImpl()
    {
        size_.reset();
        // A failed release is only logged, with a fixed 0 as the error code, and the context is
        // destroyed anyway.
        if (context_ && !context_->ReleaseCurrent())
            VSK_ERROR(kCategory, "~OpenGlWindowImpl", "Error when wglMakeCurrent: {}", 0);
        context_.reset();
    }

    bool Init(uint32_t windowId)
    {
        window_ = windowId;
        context_ = std::make_unique<ks::platform::GlxContext>();
        Step failed = Step::NoFailure;
        int error = 0;
        if (context_->Create(windowId, &failed, &error)) {
            size_ = std::make_unique<ks::platform::WindowSizeWatch>(*context_->connection(), windowId);
            return true;
        }
        LogFailure("Init", failed, error);
        return false;
    }

    bool InitHidden(unsigned long visualId)
    {
        context_ = std::make_unique<ks::platform::GlxContext>();
        Step failed = Step::NoFailure;
        int error = 0;
        if (context_->CreateHidden(visualId, &failed, &error))
            return true;
        LogFailure("InitHidden", failed, error);
        return false;
    }

    // windowVisual must not be null: it is zeroed before anything else, so it reads 0 unless the
    // context reports a visual. On failure window_ and size_ keep their earlier values.
    bool MoveTo(uint32_t windowId, unsigned long* windowVisual)
    {
        Step failed = Step::NoFailure;
        int error = 0;
        *windowVisual = 0;
        // Without a context the call fails silently; the mismatch is logged only when there was a
        // context to move.
        if (!context_ || !context_->MoveTo(windowId, &failed, &error, windowVisual)) {
            if (context_)
                VSK_INFO(kCategory, "MoveTo", "The context made ahead does not fit window {} (visual {:#x})", windowId,
                         *windowVisual);
            return false;
        }
        window_ = windowId;
        size_ = std::make_unique<ks::platform::WindowSizeWatch>(*context_->connection(), windowId);
        return true;
    }

    bool MakeCurrent() { return context_ && context_->MakeCurrent(); }
    // Having no context counts as released, whereas MakeCurrent reports it as failure.
    bool ReleaseCurrent() { return !context_ || context_->ReleaseCurrent(); }

    void SwapBuffers()
    {
        if (context_)
            context_->SwapBuffers();
    }

    Rect GetClientArea()
    {
        if (!size_)
            return {};
        const ks::platform::ClientRect r = size_->Current();
        return {r.x, r.y, r.width, r.height};
    }

private:
    using Step = ks::platform::GlxContext::Step;

    // Messages use WGL names for steps taken through GLX. NoFailure shares the last message
    // because both callers start with it, and it remains if the context fails without naming a
    // step.
    static void LogFailure(const char* where, Step failed, int error)
    {
        switch (failed) {
        case Step::ChoosePixelFormat:
            VSK_ERROR(kCategory, where, "Error when ChoosePixelFormat: {}", error);
            break;
        case Step::SetPixelFormat:
            VSK_ERROR(kCategory, where, "Error when SetPixelFormat: {}", error);
            break;
        case Step::CreateContext:
            VSK_ERROR(kCategory, where, "Error when wglCreateContext: {}", error);
            break;
        case Step::MakeCurrent:
        case Step::NoFailure:
            VSK_ERROR(kCategory, where, "Error when wglMakeCurrent: {}", error);
            break;
        }
    }

    uint32_t window_ = 0;
    std::unique_ptr<ks::platform::GlxContext> context_;
    std::unique_ptr<ks::platform::WindowSizeWatch> size_;  // on the context's connection
};

OpenGlWindow::OpenGlWindow() : impl_(std::make_unique<OpenGlWindowImpl>()) {}

// Defined here, where OpenGlWindowImpl is complete, since unique_ptr needs the full type to delete
// it.
OpenGlWindow::~OpenGlWindow() = default;

bool OpenGlWindow::Init(uint32_t windowId)
{
    return impl_->Init(windowId);
}

bool OpenGlWindow::InitHidden(unsigned long visualId)
{
    return impl_->InitHidden(visualId);
}

bool OpenGlWindow::MoveTo(uint32_t windowId, unsigned long* windowVisual)
{
    return impl_->MoveTo(windowId, windowVisual);
}

bool OpenGlWindow::MakeCurrent()
{
    return impl_->MakeCurrent();
}

bool OpenGlWindow::ReleaseCurrent()
{
    return impl_->ReleaseCurrent();
}

void OpenGlWindow::SwapBuffers()
{
    impl_->SwapBuffers();
}

Rect OpenGlWindow::GetClientArea()
{
    return impl_->GetClientArea();
}

}  // namespace videosink
