#include "videosink/OpenGlWindow.h"

#include "platform/media/GlxContext.h"
#include "videosink/SinkLog.h"

namespace videosink {

namespace {

const char kCategory[] = "VIDEO_SINK::opengl_window";

}  // namespace

class OpenGlWindow::OpenGlWindowImpl {
public:
    ~OpenGlWindowImpl()
    {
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
        if (context_->Create(windowId, &failed, &error))
            return true;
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

private:
    uint32_t window_ = 0;
    std::unique_ptr<ks::platform::GlxContext> context_;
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

}  // namespace videosink
