/*
 * Holds what the Direct3D capturers share: the priority a builder reports, the switch that
 * disables it, and an Init that refuses.
 */
#include "videosource/capture/capturers/D3D11Capturer.h"

#include "videosource/capture/Log.h"

namespace videosource {

int D3D11Capturer::Builder::GetPriority(const CaptureOption& option) const
{
    // A disabled builder's value is returned unchanged: adding 10 to -1 would give 9 and make it
    // look enabled.
    if (base_priority_ < 0)
        return base_priority_;
    return option.hardware_accelerate ? base_priority_ + 10 : base_priority_;
}

void D3D11Capturer::Builder::SetDisable()
{
    VS_LOGI("SetDisable", "{} capturer is disabled", GetName());
    base_priority_ = -1;
}

D3D11Capturer::D3D11Capturer(std::shared_ptr<WindowsResource> resource, std::shared_ptr<Builder> builder)
    : resource_(std::move(resource)), builder_(std::move(builder))
{
}

bool D3D11Capturer::Init(std::shared_ptr<IVideoContent>, const CaptureOption&)
{
    return false;
}

bool D3D11Capturer::SetCaptureCursor(bool capture)
{
    option_.capture_cursor = capture;
    return true;
}

}  // namespace videosource
