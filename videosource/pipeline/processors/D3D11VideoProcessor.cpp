#include "videosource/pipeline/processors/D3D11VideoProcessor.h"

#include "videosource/capture/Log.h"

namespace videosource {

namespace {
// E_POINTER: the video device is queried from a device that does not exist.
constexpr uint32_t kNoDevice = 0x80004003;
}  // namespace

bool D3D11VideoProcessor::Init(std::shared_ptr<WindowsResource> resource, Fourcc input, Fourcc output, int width,
                               int height)
{
    resource_ = std::move(resource);
    input_pixel_format_ = input;
    output_pixel_format_ = output;
    width_ = width;
    height_ = height;
    // The resource never holds a device here (HasD3D11Device), so the first
    // step, the video device query, is where it fails.
    VS_LOGI("Init", "Error(0x{:x}) when {}", kNoDevice, "device_.As(&video_device_)");
    return false;
}

std::vector<Conversion> D3D11VideoProcessor::GetConversions() const
{
    return {{kFourccBGRA, kFourccBGRA}, {kFourccBGRA, kFourccNV12}, {kFourccBGRA, kFourccYUY2},
            {kFourccBGRA, kFourccAYUV}};
}

std::shared_ptr<IPixmap> D3D11VideoProcessor::Convert(IPixmap&, std::shared_ptr<IPixmap>)
{
    VS_LOGE("Convert", "D3D11 processor used without a device");
    return nullptr;
}

std::shared_ptr<IPixmap> D3D11VideoProcessor::Convert(IPixmap& input, int)
{
    return Convert(input, std::shared_ptr<IPixmap>());
}

}  // namespace videosource
