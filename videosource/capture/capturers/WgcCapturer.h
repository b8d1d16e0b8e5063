// Capture through the Windows Runtime capture API on the shared Direct3D 11
// device (see D3D11Capturer.h). It needs Windows 10 build 18362 or later;
// this platform's version reads 0.0.0, so the builder disables itself when it
// is made and is never tried.
#pragma once

#include <memory>

#include "videosource/capture/capturers/D3D11Capturer.h"

namespace videosource {

class WgcCapturer : public D3D11Capturer {
public:
    class Builder : public D3D11Capturer::Builder {
    public:
        Builder();
        std::unique_ptr<IVideoCapturer> Create(std::shared_ptr<WindowsResource> resource,
                                               std::shared_ptr<IVideoContent> content,
                                               const CaptureOption& option) override
        {
            return CreateInitialised<WgcCapturer>(std::move(resource), std::move(content), option);
        }
    };

    using D3D11Capturer::D3D11Capturer;
};

}  // namespace videosource
