// H.264 / H.265 on an Intel GPU through the Media SDK: a hardware session over
// Direct3D 11 on the capture side's device, input surfaces as textures of that
// device. Here no such device exists: the session probe fails (the builder
// then answers -1) and Init refuses for want of the device, as on a machine
// without Intel graphics.
//
// Process-wide priority: 0 at load; a builder constructed while it is 0 sets
// it to the probed maximum (70, or -1 when no hardware session opens). Each
// accepted frame adds 1 up to the maximum, each failed submission takes 10
// down to 0, a device loss sets 0. Atomic exchanges; read without a lock.
//
// Init, Encode and SetOutput run on the encode thread; no lock.
#pragma once

#include <mfx/mfxvideo++.h>

#include <memory>
#include <string>
#include <vector>

#include "videosource/pipeline/encoders/VideoEncoder.h"
#include "videosource/pipeline/processors/PlatformProcessor.h"

namespace videosource {

// Adopts the resource's device for the Media SDK session, and only when the
// session's adapter is that device's adapter.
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
    // Stored kept within 0 and GetMaxPriority.
    static void SetPriority(int priority);
    static int Priority();
    // The device loss rule: 0, or the maximum when that is negative.
    static void OnDeviceLost();

    ~QsvEncoder() override;
    bool Init(std::shared_ptr<WindowsResource> resource, const EncoderCapability& capability,
              const EncodeOption& option);
    void SetOutput(SampleOutput output) override { output_ = std::move(output); }
    std::string GetName() const override { return "QSV"; }
    bool Encode(std::shared_ptr<IPixmap> pixmap, bool keyFrame) override;

private:
    bool InitMfx();
    bool InitMfxSession();
    bool CreateAllocator();

    EncoderCapability capability_;
    EncodeOption option_;
    SampleOutput output_;
    std::shared_ptr<WindowsResource> resource_;
    std::unique_ptr<ProcessorCache> processor_cache_;
    MFXVideoSession mfx_session_;
    bool session_open_ = false;
    mfxIMPL impl_ = 0;
    std::unique_ptr<MFXVideoENCODE> mfx_enc_;
    std::unique_ptr<CustomD3D11Device> hw_dev_;
    std::vector<mfxFrameSurface1> surfaces_;
};

}  // namespace videosource
