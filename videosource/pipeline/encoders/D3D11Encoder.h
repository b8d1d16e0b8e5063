// What the GPU runtimes' encoders (AMF, NVENC) have in common: they encode
// textures of the capture side's Direct3D 11 device, which does not exist
// here, so Init refuses and no such encoder is ever kept. What tells them
// apart is how their builders find the runtime and rate themselves.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "videosource/pipeline/encoders/MakeInitialised.h"
#include "videosource/pipeline/encoders/VideoEncoder.h"

namespace videosource {

// H.264 and H.265 from NV12 up to 3840x2160 at 60 frames per second, what
// every GPU runtime here offers.
std::vector<EncoderCapability> GpuEncoderCapabilities();

class D3D11Encoder : public IVideoEncoder {
public:
    // The builder's part that is the same for every such encoder.
    template <typename Encoder>
    class Builder : public IBuilder {
    public:
        std::vector<EncoderCapability> GetCapabilities() const override { return GpuEncoderCapabilities(); }
        std::unique_ptr<IVideoEncoder> Create(std::shared_ptr<WindowsResource> resource,
                                              const EncoderCapability& capability,
                                              const EncodeOption& option) override
        {
            return MakeInitialised<Encoder>(std::move(resource), capability, option);
        }
    };

    // The one refusal: the session or context would be made on the
    // resource's Direct3D 11 device and take textures of it.
    bool Init(std::shared_ptr<WindowsResource>, const EncoderCapability&, const EncodeOption&) { return false; }
    void SetOutput(SampleOutput) override {}
    bool Encode(std::shared_ptr<IPixmap>, bool) override { return false; }
};

}  // namespace videosource
