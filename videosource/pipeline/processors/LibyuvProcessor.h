// Conversion on the CPU with libyuv: "BGRA" pictures turned, box-scaled and
// converted into "BGRA", "NV12", "YUY2" or "I444". LibyuvProcessor works on
// host pictures only; SoftwareProcessor, the one the chain chooses, adds the
// moves between textures and host memory (none here: no Direct3D 11 device
// exists, so texture pictures are refused with an error line).
//
// Used only on the owning encoder's encode thread.
#pragma once

#include "videosource/pipeline/processors/PlatformProcessor.h"

namespace videosource {

class HostPixmap;

class LibyuvProcessor : public IPlatformProcessor {
public:
    // Always true: the input format is checked per picture.
    bool Init(std::shared_ptr<WindowsResource> resource, Fourcc input, Fourcc output, int width, int height) override;
    std::string GetName() const override { return "libyuv"; }
    std::vector<Conversion> GetConversions() const override;
    Fourcc GetOutputFormat() const override { return output_pixel_format_; }
    Resolution GetOutputResolution() const override { return {width_, height_}; }
    // Both pictures must be host pictures.
    std::shared_ptr<IPixmap> Convert(IPixmap& input, std::shared_ptr<IPixmap> output) override;
    // Always a host picture, whatever the memory type.
    std::shared_ptr<IPixmap> Convert(IPixmap& input, int memoryType) override;

    // A new host picture of this format and size, its lines padded so that
    // libyuv's chroma pairs of an odd width stay inside each line.
    static std::shared_ptr<HostPixmap> NewHostPixmap(std::shared_ptr<WindowsResource> resource, Resolution size,
                                                     Fourcc format);

private:
    bool ConvertHost(const HostPixmap& input, HostPixmap& output);
    bool ConvertSameSize(const HostPixmap& input, HostPixmap& output);

    std::shared_ptr<WindowsResource> resource_;
    Fourcc output_pixel_format_ = 0;
    int32_t width_ = 0;
    int32_t height_ = 0;
};

class SoftwareProcessor : public IPlatformProcessor {
public:
    bool Init(std::shared_ptr<WindowsResource> resource, Fourcc input, Fourcc output, int width, int height) override;
    std::string GetName() const override { return processor_.GetName(); }
    std::vector<Conversion> GetConversions() const override { return processor_.GetConversions(); }
    Fourcc GetOutputFormat() const override { return processor_.GetOutputFormat(); }
    Resolution GetOutputResolution() const override { return processor_.GetOutputResolution(); }
    std::shared_ptr<IPixmap> Convert(IPixmap& input, std::shared_ptr<IPixmap> output) override;
    std::shared_ptr<IPixmap> Convert(IPixmap& input, int memoryType) override;

private:
    std::shared_ptr<WindowsResource> resource_;
    LibyuvProcessor processor_;
};

}  // namespace videosource
