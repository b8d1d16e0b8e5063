// Desktop duplication of one monitor on the shared Direct3D 11 device (see
// D3D11Capturer.h).
#pragma once

#include <memory>

#include "videosource/capture/capturers/D3D11Capturer.h"

namespace videosource {

class DxgiCapturer : public D3D11Capturer {
public:
    class Builder : public D3D11Capturer::Builder {
    public:
        // The base priority of 85 becomes 95 when the option asks for hardware acceleration.
        Builder() : D3D11Capturer::Builder("DXGI", 85) {}
        std::unique_ptr<IVideoCapturer> Create(std::shared_ptr<WindowsResource> resource,
                                               std::shared_ptr<IVideoContent> content,
                                               const CaptureOption& option) override
        {
            // Returns null when Init refuses. The builder itself must be owned by a shared_ptr,
            // since CreateInitialised calls shared_from_this, which throws otherwise.
            return CreateInitialised<DxgiCapturer>(std::move(resource), std::move(content), option);
        }
    };

    using D3D11Capturer::D3D11Capturer;
};

}  // namespace videosource
