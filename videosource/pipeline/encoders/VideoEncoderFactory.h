// Chooses and makes the encoder: the builders ranked by priority (the
// environment can force or disable any of them by name), the requested
// capabilities matched against what each builder offers, and the first
// encoder that initialises wins.
//
// Registered builders, in registration order (own priority with hardware
// acceleration on / off):
//   "RAW"                     10 / 10   "RAW0" NV12, BGRA; 1920 x 1080, 30
//   "File Saver"               0 / 0    never tried unless forced
//   "X264"                    60 / 80
//   "QSV"                     base + 20 / base
//   "AMF"                     90 / 70   -2 once its runtime failed to load
//   "Nvidia Video Codec SDK"  89 / 69   -1 without the NVENC interface
// VIDEO_SOURCE_USE_<NAME>_ENCODER forces a builder to 100 and
// VIDEO_SOURCE_DISABLE_<NAME>_ENCODER to -1 (NAME: blanks as "_", upper
// case), unless its own priority is negative.
//
// No lock: the encoder director calls Create on its encode thread and the
// setters and GetCapability only while that thread does not create.
#pragma once

#include <memory>
#include <vector>

#include "videosource/pipeline/Options.h"
#include "videosource/pipeline/encoders/VideoEncoder.h"

namespace videosource {

class WindowsResource;

using EncoderBuilders = std::vector<std::shared_ptr<IVideoEncoder::IBuilder>>;

// A fresh set of the registered builders, in registration order.
EncoderBuilders MakeEncoderBuilders();

// All five fields zero: no capability.
bool IsEmptyCapability(const EncoderCapability& capability);

class VideoEncoderFactory {
public:
    explicit VideoEncoderFactory(std::shared_ptr<WindowsResource> resource);
    // With these builders in place of the registered ones.
    VideoEncoderFactory(std::shared_ptr<WindowsResource> resource, EncoderBuilders builders);

    EncodeOption GetOption() const { return option_; }
    void SetOption(const EncodeOption& option) { option_ = option; }
    // Encoders made before keep the output they were given.
    void SetOutput(SampleOutput output) { output_ = std::move(output); }
    void SetCapabilities(const std::vector<EncoderCapability>& capabilities) { capabilities_ = capabilities; }
    // The first requested capability that a builder able to work offers
    // (builders asked without the environment overrides); all zero when none.
    EncoderCapability GetCapability();

    static int GetPriority(const IVideoEncoder::IBuilder& builder, const EncodeOption& option);
    // The first offered entry with the requested codec and pixel format,
    // narrowed to the smaller sizes and frame rate; all zero when none.
    static EncoderCapability MatchCapability(const std::vector<EncoderCapability>& offered,
                                             const EncoderCapability& requested);

    std::unique_ptr<IVideoEncoder> CreateInternal();
    std::unique_ptr<IVideoEncoder> Create();

    // In their current order (sorted by the last choice).
    const EncoderBuilders& builders() const { return builders_; }
    const std::vector<EncoderCapability>& capabilities() const { return capabilities_; }

private:
    void SortBuilders();
    void SortCapabilities();

    std::shared_ptr<WindowsResource> resource_;
    EncoderBuilders builders_;
    EncodeOption option_;
    SampleOutput output_;
    std::vector<EncoderCapability> capabilities_;
};

}  // namespace videosource
