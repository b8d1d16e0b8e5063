// The software H.264 encoder: each picture converted into an NV12 x264
// picture of the encode size and encoded with one thread, zero latency, ABR
// and no periodic key frames; one Annex-B access unit per sample, an IDR with
// SPS and PPS in front for the first picture and every key-frame request.
//
// Init, Encode and SetOutput run on the encode thread only; no lock.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "videosource/pipeline/encoders/VideoEncoder.h"
#include "videosource/pipeline/processors/PlatformProcessor.h"

struct x264_t;

namespace videosource {

class X264Pixmap;

// The x264 rate of an option in kbit/s and the name of the preset.
struct X264Rate {
    uint32_t bitrate = 0;
    const char* preset = "ultrafast";
};
X264Rate X264RateFor(const EncodeOption& option);

class X264Encoder : public IVideoEncoder {
public:
    class Builder : public IBuilder {
    public:
        std::string GetName() const override { return "X264"; }
        int GetPriority(const EncodeOption& option) const override { return option.hardware_accelerate ? 60 : 80; }
        // 3840 x 2160 while VIDEO_SOURCE_FORCE_4K exists (read at each call).
        std::vector<EncoderCapability> GetCapabilities() const override;
        std::unique_ptr<IVideoEncoder> Create(std::shared_ptr<WindowsResource> resource,
                                              const EncoderCapability& capability,
                                              const EncodeOption& option) override;
    };

    explicit X264Encoder(std::shared_ptr<WindowsResource> resource);
    ~X264Encoder() override;

    // False for a pixel format x264 is not fed here (only NV12), when x264
    // refuses the parameters or no processor converts BGRA to NV12.
    bool Init(const EncoderCapability& capability, const EncodeOption& option);
    void SetOutput(SampleOutput output) override { output_ = std::move(output); }
    std::string GetName() const override { return "X264"; }
    bool Encode(std::shared_ptr<IPixmap> pixmap, bool keyFrame) override;

private:
    std::shared_ptr<WindowsResource> resource_;
    EncoderCapability capability_;
    SampleOutput output_;
    int width_ = 0;
    int height_ = 0;
    int64_t frame_index_ = 0;
    std::shared_ptr<x264_t> encoder_;
    std::shared_ptr<X264Pixmap> picture_;
    std::unique_ptr<ProcessorCache> processor_cache_;
};

}  // namespace videosource
