// H.264 / H.265 on an Intel GPU through the Media SDK: a hardware session over
// Direct3D 11 on the capture side's device, input surfaces as textures of that
// device. Here no such device exists: the session probe fails (the builder
// then answers -1) and Init refuses for want of the device, as on a machine
// without Intel graphics.
//
// Process-wide priority: 0 at load; a builder constructed while it is 0 sets
// it to the probed maximum (70, or -1 when no hardware session opens). Only
// an encoding session would move it; none is ever made here. Atomic; read
// without a lock.
#pragma once

#include <mfx/mfxvideo++.h>

#include <memory>
#include <string>
#include <vector>

#include "videosource/pipeline/encoders/VideoEncoder.h"

namespace videosource {

// Adopts the resource's device for the Media SDK session, and only when the
// session's adapter is that device's adapter; there is no device to adopt
// here.
class CustomD3D11Device {
public:
    explicit CustomD3D11Device(std::shared_ptr<WindowsResource> resource) : resource_(std::move(resource)) {}
    // The window and the number of views are not used.
    mfxStatus Init(void* window, int views, uint32_t adapter);

private:
    std::shared_ptr<WindowsResource> resource_;
};

class QsvEncoder : public IVideoEncoder {
public:
    class Builder : public IBuilder {
    public:
        Builder();
        std::string GetName() const override { return "QSV"; }
        int GetPriority(const EncodeOption& option) const override;
        std::vector<EncoderCapability> GetCapabilities() const override;
        std::unique_ptr<IVideoEncoder> Create(std::shared_ptr<WindowsResource> resource,
                                              const EncoderCapability& capability,
                                              const EncodeOption& option) override;
    };

    // 70 when a hardware session opens (probed once per process), else -1.
    static int GetMaxPriority();

    // The one refusal: the surfaces would be textures of the resource's
    // Direct3D 11 device.
    bool Init(std::shared_ptr<WindowsResource>, const EncoderCapability&, const EncodeOption&) { return false; }
    void SetOutput(SampleOutput) override {}
    std::string GetName() const override { return "QSV"; }
    bool Encode(std::shared_ptr<IPixmap>, bool) override { return false; }
};

}  // namespace videosource
