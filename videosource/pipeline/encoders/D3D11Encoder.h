// What the GPU runtimes' encoders (AMF, NVENC) have in common: they encode
// textures of the capture side's Direct3D 11 device, which does not exist
// here, so Init refuses and Encode never runs. What tells them apart is how
// their builders find the runtime and rate themselves.
//
// Init, Encode and SetOutput run on the encode thread.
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

    ~D3D11Encoder() override;
    // The session or context is made on the resource's Direct3D 11 device and
    // takes textures of it: without the device nothing can follow.
    bool Init(std::shared_ptr<WindowsResource> resource, const EncoderCapability& capability,
              const EncodeOption& option);
    void SetOutput(SampleOutput output) override { output_ = std::move(output); }
    bool Encode(std::shared_ptr<IPixmap> pixmap, bool keyFrame) override;

private:
    std::shared_ptr<WindowsResource> resource_;
    EncoderCapability capability_;
    EncodeOption option_;
    SampleOutput output_;
};

}  // namespace videosource
