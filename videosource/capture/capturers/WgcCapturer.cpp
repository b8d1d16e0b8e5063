#include "videosource/capture/capturers/WgcCapturer.h"

#include "videosource/capture/Log.h"
#include "videosource/capture/ScreenContent.h"
#include "videosource/capture/WindowContent.h"
#include "videosource/capture/WindowsResource.h"
#include "videosource/capture/capturers/WindowsVersion.h"

namespace videosource {

namespace {
constexpr uint32_t kMinimumBuild = 18362;

const OsVersion& ProcessVersion()
{
    static const OsVersion version = ReadOsVersion();  // read once per process
    return version;
}
}  // namespace

WgcCapturer::Builder::Builder() : D3D11Capturer::Builder("Windows Graphics Capture", 86)
{
    const OsVersion& v = ProcessVersion();
    if (v.major < 10 || v.build < kMinimumBuild) {
        VS_LOGI("Builder", "Current Windows version({}.{}.{}) do not support Windows.Graphics.Capture", v.major,
                v.minor, v.build);
        base_priority_ = -1;
    }
}

bool WgcCapturer::QueryContentAvailability()
{
    if (auto window = std::dynamic_pointer_cast<WindowsWindowContent>(content_))
        return window->IsVisible() && !window->IsMinimized();
    if (content_ && content_->GetType() == kContentTypeScreen)
        return !content_->GetRect().IsZero();
    return false;
}

bool WgcCapturer::Init(std::shared_ptr<IVideoContent> content, const CaptureOption& option)
{
    if (!content || (content->GetType() != kContentTypeScreen && content->GetType() != kContentTypeWindow))
        return false;
    if (auto screen = std::dynamic_pointer_cast<ScreenContent>(content))
        if (!screen->GetExcludeApps().empty() || !screen->GetExcludePids().empty())
            return false;
    if (!resource_ || !resource_->HasD3D11Device())
        return false;
    content_ = std::move(content);
    option_ = option;
    return false;  // no capture session without a device
}

}  // namespace videosource
