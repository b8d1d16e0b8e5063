// H.264 / H.265 on an AMD GPU through the AMF runtime, loaded at run time
// ("libamfrt64.so.1") by every builder. A runtime that does not load, or
// refuses the API version asked for (1.4.28), sets the process-wide AMF
// priority to -2 for good. Encoding needs the capture side's Direct3D 11
// device, which does not exist here, so Init refuses.
//
// Builders may be made on any thread; Init, Encode and SetOutput run on the
// encode thread. The runtime's reference count is under its own mutex.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "videosource/pipeline/encoders/VideoEncoder.h"

namespace videosource {

class AmfEncoder : public IVideoEncoder {
public:
    class Builder : public IBuilder {
    public:
        Builder();
        ~Builder() override;
        std::string GetName() const override { return "AMF"; }
        // 90 / 70 with hardware acceleration on / off; -2 once the runtime
        // failed to load.
        int GetPriority(const EncodeOption& option) const override;
        std::vector<EncoderCapability> GetCapabilities() const override;
        std::unique_ptr<IVideoEncoder> Create(std::shared_ptr<WindowsResource> resource,
                                              const EncoderCapability& capability,
                                              const EncodeOption& option) override;
    };

    static int Priority();

    ~AmfEncoder() override;
    bool Init(std::shared_ptr<WindowsResource> resource, const EncoderCapability& capability,
              const EncodeOption& option);
    void SetOutput(SampleOutput output) override { output_ = std::move(output); }
    std::string GetName() const override { return "AMF"; }
    bool Encode(std::shared_ptr<IPixmap> pixmap, bool keyFrame) override;

private:
    std::shared_ptr<WindowsResource> resource_;
    EncoderCapability capability_;
    EncodeOption option_;
    SampleOutput output_;
};

}  // namespace videosource
