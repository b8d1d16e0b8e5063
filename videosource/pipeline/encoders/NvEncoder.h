// H.264 / H.265 on an NVIDIA GPU through the NVENC interface of the driver's
// "libnvidia-encode.so.1", loaded once per process at the first priority
// query and kept. Without the library, its entry points, a driver of API 11.1
// or newer, or a filled function table, the builder answers -1 for the rest
// of the process. Encoding needs the capture side's Direct3D 11 device, which
// does not exist here, so Init refuses.
//
// The table is filled under a one-time initialisation and only read after;
// Init, Encode and SetOutput run on the encode thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "videosource/pipeline/encoders/VideoEncoder.h"

namespace videosource {

// What this code needs of the driver's function table: its version (0 when
// the interface did not load) and whether a session can be opened.
struct NvEncodeApi {
    uint32_t version = 0;
    bool can_open_session = false;
};
const NvEncodeApi& NvApi();

class NvEncoder : public IVideoEncoder {
public:
    class Builder : public IBuilder {
    public:
        std::string GetName() const override { return "Nvidia Video Codec SDK"; }
        // 89 / 69 with hardware acceleration on / off; -1 without the interface.
        int GetPriority(const EncodeOption& option) const override;
        std::vector<EncoderCapability> GetCapabilities() const override;
        std::unique_ptr<IVideoEncoder> Create(std::shared_ptr<WindowsResource> resource,
                                              const EncoderCapability& capability,
                                              const EncodeOption& option) override;
    };

    ~NvEncoder() override;
    bool Init(std::shared_ptr<WindowsResource> resource, const EncoderCapability& capability,
              const EncodeOption& option);
    void SetOutput(SampleOutput output) override { output_ = std::move(output); }
    std::string GetName() const override { return "Nvidia Video Codec SDK"; }
    bool Encode(std::shared_ptr<IPixmap> pixmap, bool keyFrame) override;

private:
    std::shared_ptr<WindowsResource> resource_;
    EncoderCapability capability_;
    EncodeOption option_;
    SampleOutput output_;
};

}  // namespace videosource
