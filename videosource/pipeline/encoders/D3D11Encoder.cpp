#include "videosource/pipeline/encoders/D3D11Encoder.h"

#include "videosource/capture/PixelFormat.h"
#include "videosource/capture/WindowsResource.h"

namespace videosource {

std::vector<EncoderCapability> GpuEncoderCapabilities()
{
    return {{kFourccH264, kFourccNV12, 3840, 2160, 60}, {kFourccH265, kFourccNV12, 3840, 2160, 60}};
}

D3D11Encoder::~D3D11Encoder() = default;

bool D3D11Encoder::Init(std::shared_ptr<WindowsResource> resource, const EncoderCapability& capability,
                        const EncodeOption& option)
{
    if (!resource || !resource->GetD3D11Device())
        return false;
    resource_ = std::move(resource);
    capability_ = capability;
    option_ = option;
    return false;
}

bool D3D11Encoder::Encode(std::shared_ptr<IPixmap>, bool)
{
    return false;  // no session: Init never succeeds here
}

}  // namespace videosource
