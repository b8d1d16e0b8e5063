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
        if (context_ && !context_->ReleaseCurrent())
            VSK_ERROR(kCategory, "~OpenGlWindowImpl", "Error when wglMakeCurrent: {}", 0);
        context_.reset();
    }

    bool Init(uint32_t windowId)
    {
        window_ = windowId;
        context_ = std::make_unique<ks::platform::GlxContext>();
        using Step = ks::platform::GlxContext::Step;
        Step failed = Step::NoFailure;
        int error = 0;
        if (context_->Create(windowId, &failed, &error)) {
            size_ = std::make_unique<ks::platform::WindowSizeWatch>(*context_->connection(), windowId);
            return true;
        }
        switch (failed) {
        case Step::ChoosePixelFormat:
            VSK_ERROR(kCategory, "Init", "Error when ChoosePixelFormat: {}", error);
            break;
        case Step::SetPixelFormat:
            VSK_ERROR(kCategory, "Init", "Error when SetPixelFormat: {}", error);
            break;
        case Step::CreateContext:
            VSK_ERROR(kCategory, "Init", "Error when wglCreateContext: {}", error);
            break;
        case Step::MakeCurrent:
        case Step::NoFailure:
            VSK_ERROR(kCategory, "Init", "Error when wglMakeCurrent: {}", error);
            break;
        }
        return false;
    }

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
    uint32_t window_ = 0;
    std::unique_ptr<ks::platform::GlxContext> context_;
    std::unique_ptr<ks::platform::WindowSizeWatch> size_;  // on the context's connection
};

OpenGlWindow::OpenGlWindow() : impl_(std::make_unique<OpenGlWindowImpl>()) {}

OpenGlWindow::~OpenGlWindow() = default;

bool OpenGlWindow::Init(uint32_t windowId)
{
    return impl_->Init(windowId);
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
