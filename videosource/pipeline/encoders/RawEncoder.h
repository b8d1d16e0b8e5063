// The pass-through encoder "RAW": each picture converted to the pixel format
// of its "RAW0" capability and copied, unencoded, into a sample. A debugging
// aid for consumers that want raw frames; it ranks low and only serves
// requests that name "RAW0".
//
// Runs only on the encoder director's encode thread.
#pragma once

#include <memory>

#include "videosource/pipeline/encoders/VideoEncoder.h"
#include "videosource/pipeline/processors/PlatformProcessor.h"

namespace videosource {

class RawEncoder : public IVideoEncoder {
public:
    class Builder : public IVideoEncoder::IBuilder {
    public:
        std::string GetName() const override { return "RAW"; }
        int GetPriority(const EncodeOption&) const override { return 10; }
        std::vector<EncoderCapability> GetCapabilities() const override;
        std::unique_ptr<IVideoEncoder> Create(std::shared_ptr<WindowsResource> resource,
                                              const EncoderCapability& capability,
                                              const EncodeOption& option) override;
    };

    explicit RawEncoder(std::shared_ptr<WindowsResource> resource);

    void SetOutput(SampleOutput output) override { output_ = std::move(output); }
    std::string GetName() const override { return "RAW"; }
    // False when the picture cannot be converted to the capability's format
    // (the owner then drops this encoder); the key-frame flag means nothing
    // to unencoded pictures.
    bool Encode(std::shared_ptr<IPixmap> pixmap, bool keyFrame) override;

    bool Init(const EncoderCapability& capability, const EncodeOption& option);

private:
    std::shared_ptr<WindowsResource> resource_;
    EncoderCapability capability_;
    SampleOutput output_;
    std::unique_ptr<ProcessorCache> processor_cache_;
};

}  // namespace videosource
