// Desktop duplication of one monitor on the shared Direct3D 11 device. No
// such device exists on this platform, so Init always refuses (silently, as
// for a missing device) and the factory moves on.
#pragma once

#include <memory>

#include "videosource/capture/VideoCapturer.h"

namespace videosource {

class DxgiCapturer : public IVideoCapturer {
public:
    class Builder : public IVideoCapturer::IBuilder, public std::enable_shared_from_this<Builder> {
    public:
        std::string GetName() const override { return "DXGI"; }
        int GetPriority(const CaptureOption& option) const override;
        std::unique_ptr<IVideoCapturer> Create(std::shared_ptr<WindowsResource> resource,
                                               std::shared_ptr<IVideoContent> content,
                                               const CaptureOption& option) override;
        void SetDisable();

    private:
        int base_priority_ = 85;
    };

    DxgiCapturer(std::shared_ptr<WindowsResource> resource, std::shared_ptr<Builder> builder);
    std::string GetName() const override { return "DXGI"; }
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
