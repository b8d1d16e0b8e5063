// Capture through the Windows Runtime capture API. It needs Windows 10 build
// 18362 or later; this platform's version reads 0.0.0, so the builder
// disables itself when it is made and is never tried.
#pragma once

#include <memory>

#include "videosource/capture/VideoCapturer.h"

namespace videosource {

class WgcCapturer : public IVideoCapturer {
public:
    class Builder : public IVideoCapturer::IBuilder, public std::enable_shared_from_this<Builder> {
    public:
        Builder();
        std::string GetName() const override { return "Windows Graphics Capture"; }
        int GetPriority(const CaptureOption& option) const override;
        std::unique_ptr<IVideoCapturer> Create(std::shared_ptr<WindowsResource> resource,
                                               std::shared_ptr<IVideoContent> content,
                                               const CaptureOption& option) override;
        void SetDisable();

    private:
        int base_priority_ = 86;
    };

    WgcCapturer(std::shared_ptr<WindowsResource> resource, std::shared_ptr<Builder> builder);
    std::string GetName() const override { return "Windows Graphics Capture"; }
    std::shared_ptr<IVideoContent> GetContent() const override { return content_; }
    bool SetCaptureCursor(bool capture) override;
    bool QueryContentAvailability() override;
    bool QueryCapturerAvailability() override { return false; }
    std::shared_ptr<IPixmap> Capture() override { return nullptr; }
    bool Init(std::shared_ptr<IVideoContent> content, const CaptureOption& option);

private:
    std::shared_ptr<WindowsResource> resource_;
    std::shared_ptr<Builder> builder_;
    std::shared_ptr<IVideoContent> content_;
    CaptureOption option_;
};

}  // namespace videosource
