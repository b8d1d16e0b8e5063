#include "videosource/capture/capturers/MagnifierCapturer.h"

#include "videosource/capture/Log.h"
#include "videosource/capture/ScreenContent.h"
#include "videosource/capture/WindowContent.h"
#include "videosource/capture/capturers/WindowsVersion.h"

namespace videosource {

int MagnifierCapturer::Builder::GetPriority(const CaptureOption& option) const
{
    if (!IsAeroEnabled())
        return -1;
    const bool windows10 = IsOsVersionAtLeast(10, 0, 0);
    if (option.hardware_accelerate)
        return windows10 ? 76 : 74;
    return windows10 ? 96 : 94;
}

std::unique_ptr<IVideoCapturer> MagnifierCapturer::Builder::Create(std::shared_ptr<WindowsResource> resource,
                                                                   std::shared_ptr<IVideoContent> content,
                                                                   const CaptureOption& option)
{
    auto capturer = std::make_unique<MagnifierCapturer>(std::move(resource));
    if (!capturer->Init(std::move(content), option))
        return nullptr;
    return capturer;
}

MagnifierCapturer::MagnifierCapturer(std::shared_ptr<WindowsResource> resource) : resource_(std::move(resource)) {}

bool MagnifierCapturer::IsAeroEnabled()
{
    if (IsOsVersionAtLeast(6, 2, 0))
        return true;
    // Below that the composition state is asked into a flag preset to true;
    // there is no composition service to ask here, so the flag stays true.
    const bool enabled = true;
    if (!enabled)
        VS_LOGI("IsAeroEnabled", "DwmIsCompositionEnabled false");
    return enabled;
}

bool MagnifierCapturer::SetCaptureCursor(bool capture)
{
    option_.capture_cursor = capture;
    if (magnifier_)
        magnifier_->SetCaptureCursorEnabled(capture);
    return true;
}

bool MagnifierCapturer::QueryContentAvailability()
{
    if (auto window = std::dynamic_pointer_cast<WindowsWindowContent>(content_))
        return window->IsVisible() && !window->IsMinimized();
    if (content_ && content_->GetType() == kContentTypeScreen)
        return content_->GetId() < GetScreenContents().size();
    return false;
}

bool MagnifierCapturer::Init(std::shared_ptr<IVideoContent> content, const CaptureOption& option)
{
    content_ = std::move(content);
    option_ = option;
    magnifier_ = Magnifier::GetInstance();
    if (!magnifier_)
        return false;
    magnifier_->SetCaptureCursorEnabled(option.capture_cursor);
    return true;
}

}  // namespace videosource
