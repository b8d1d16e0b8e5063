// Conversion, scaling and turning on the graphics processor through the
// Direct3D 11 video processor. No Direct3D 11 device exists on this platform:
// Init fails at the video device query and logs it, so the chain moves on to
// the software processor exactly as on a machine whose driver lacks video
// support.
//
// Used only on the owning encoder's encode thread.
#pragma once

#include "videosource/pipeline/processors/PlatformProcessor.h"

namespace videosource {

class D3D11VideoProcessor : public IPlatformProcessor {
public:
    bool Init(std::shared_ptr<WindowsResource> resource, Fourcc input, Fourcc output, int width, int height) override;
    std::string GetName() const override { return "D3D11"; }
    std::vector<Conversion> GetConversions() const override;
    Fourcc GetOutputFormat() const override { return output_pixel_format_; }
    Resolution GetOutputResolution() const override { return {width_, height_}; }
    // Empty: nothing was initialised to blit with.
    std::shared_ptr<IPixmap> Convert(IPixmap& input, std::shared_ptr<IPixmap> output) override;
    std::shared_ptr<IPixmap> Convert(IPixmap& input, int memoryType) override;

private:
    std::shared_ptr<WindowsResource> resource_;
    Fourcc input_pixel_format_ = 0;
    Fourcc output_pixel_format_ = 0;
    int32_t width_ = 0;
    int32_t height_ = 0;
};

}  // namespace videosource
