#include "videosource/capture/capturers/MagnifierCapturer.h"

#include <mutex>

#include "videosource/capture/Log.h"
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
    // Older systems are asked whether their desktop is composited. The
    // version reads 0.0.0 here and no compositor answers that question, so
    // the desktop counts as not composited: the Magnifier never outranks the
    // X11 capturers, which work. Said once, not at every priority query.
    static std::once_flag said;
    std::call_once(said, [] { VS_LOGI("IsAeroEnabled", "DwmIsCompositionEnabled false"); });
    return false;
}

bool MagnifierCapturer::SetCaptureCursor(bool capture)
{
    option_.capture_cursor = capture;
    return true;
}

bool MagnifierCapturer::Init(std::shared_ptr<IVideoContent> content, const CaptureOption& option)
{
    content_ = std::move(content);
    option_ = option;
    magnifier_ = Magnifier::GetInstance();
    return magnifier_ != nullptr;  // no host here
}

}  // namespace videosource
