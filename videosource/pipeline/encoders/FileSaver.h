// A debugging encoder: every picture converted to raw NV12 or BGRA and its
// planes appended to "<working folder>/videosource_<w>x<h>_<format>.<yuv|rgb>",
// a new file whenever the picture size changes. It makes no samples. Its
// builder has priority 0, so only VIDEO_SOURCE_USE_FILE_SAVER_ENCODER brings
// it in, and only for a "RAW0" request.
//
// All operations run on the encode thread; no lock.
#pragma once

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "videosource/pipeline/encoders/VideoEncoder.h"
#include "videosource/pipeline/processors/PlatformProcessor.h"

namespace videosource {

class FileSaver : public IVideoEncoder {
public:
    class Builder : public IBuilder {
    public:
        std::string GetName() const override { return "File Saver"; }
        int GetPriority(const EncodeOption&) const override { return 0; }
        std::vector<EncoderCapability> GetCapabilities() const override;
        std::unique_ptr<IVideoEncoder> Create(std::shared_ptr<WindowsResource> resource,
                                              const EncoderCapability& capability,
                                              const EncodeOption& option) override;
    };

    ~FileSaver() override;
    // Always true.
    bool Init(std::shared_ptr<WindowsResource> resource, const EncoderCapability& capability,
              const EncodeOption& option);
    void SetOutput(SampleOutput) override {}
    std::string GetName() const override { return "File Saver"; }
    // Always true; the key-frame flag means nothing here.
    bool Encode(std::shared_ptr<IPixmap> pixmap, bool keyFrame) override;

private:
    std::unique_ptr<ProcessorCache> processor_cache_;
    std::ofstream file_;
    Resolution resolution_{0, 0};
    Fourcc pixel_format_ = kFourccNV12;
};

}  // namespace videosource
