#include "videosource/capture/capturers/DxgiCapturer.h"

#include "videosource/capture/Log.h"
#include "videosource/capture/ScreenContent.h"
#include "videosource/capture/WindowsResource.h"

namespace videosource {

int DxgiCapturer::Builder::GetPriority(const CaptureOption& option) const
{
    if (base_priority_ < 0)
        return base_priority_;
    return option.hardware_accelerate ? base_priority_ + 10 : base_priority_;
}

std::unique_ptr<IVideoCapturer> DxgiCapturer::Builder::Create(std::shared_ptr<WindowsResource> resource,
                                                              std::shared_ptr<IVideoContent> content,
                                                              const CaptureOption& option)
{
    auto capturer = std::make_unique<DxgiCapturer>(std::move(resource), shared_from_this());
    if (!capturer->Init(std::move(content), option))
        return nullptr;
    return capturer;
}

void DxgiCapturer::Builder::SetDisable()
{
    VS_LOGI("SetDisable", "DXGI capturer is disabled");
    base_priority_ = -1;
}

DxgiCapturer::DxgiCapturer(std::shared_ptr<WindowsResource> resource, std::shared_ptr<Builder> builder)
    : resource_(std::move(resource)), builder_(std::move(builder))
{
}

bool DxgiCapturer::SetCaptureCursor(bool capture)
{
    option_.capture_cursor = capture;
    return true;
}

bool DxgiCapturer::QueryContentAvailability()
{
    return content_ && content_->GetId() < GetScreenContents().size();
}

bool DxgiCapturer::Init(std::shared_ptr<IVideoContent> content, const CaptureOption& option)
{
    if (!content || content->GetType() != kContentTypeScreen)
        return false;
    content_ = content;
    auto screen = std::dynamic_pointer_cast<ScreenContent>(content);
    if (!screen || !screen->GetExcludeApps().empty() || !screen->GetExcludePids().empty())
        return false;
    if (!resource_ || !resource_->HasD3D11Device())
        return false;
    option_ = option;
    return false;  // no output to duplicate without a device
}

}  // namespace videosource
