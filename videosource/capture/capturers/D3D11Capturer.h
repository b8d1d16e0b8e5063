// What the capturers on the shared Direct3D 11 device (desktop duplication,
// the Windows Runtime capture API) have in common. No such device exists on
// this platform: their Init refuses (silently, as for a missing device), so
// no such capturer is ever kept, and the factory moves on.
#pragma once

#include <memory>
#include <string>

#include "videosource/capture/VideoCapturer.h"

namespace videosource {

class D3D11Capturer : public IVideoCapturer {
public:
    // Registered by its name at a base priority, 10 more with hardware
    // acceleration; negative once disabled.
    class Builder : public IVideoCapturer::IBuilder, public std::enable_shared_from_this<Builder> {
    public:
        Builder(std::string name, int basePriority) : base_priority_(basePriority), name_(std::move(name)) {}
        std::string GetName() const override { return name_; }
        int GetPriority(const CaptureOption& option) const override;
        void SetDisable();

    protected:
        // A capturer of this builder, kept only when its Init succeeds.
        template <typename Capturer>
        std::unique_ptr<IVideoCapturer> CreateInitialised(std::shared_ptr<WindowsResource> resource,
                                                          std::shared_ptr<IVideoContent> content,
                                                          const CaptureOption& option)
        {
            auto capturer = std::make_unique<Capturer>(std::move(resource), shared_from_this());
            if (!capturer->Init(std::move(content), option))
                return nullptr;
            return capturer;
        }

        int base_priority_;

    private:
        const std::string name_;
    };

    D3D11Capturer(std::shared_ptr<WindowsResource> resource, std::shared_ptr<Builder> builder);
    // The one refusal: duplication and capture sessions both need the
    // resource's Direct3D 11 device.
    bool Init(std::shared_ptr<IVideoContent> content, const CaptureOption& option);

    std::string GetName() const override { return builder_->GetName(); }
    std::shared_ptr<IVideoContent> GetContent() const override { return content_; }
    bool SetCaptureCursor(bool capture) override;
    bool QueryContentAvailability() override { return false; }
    bool QueryCapturerAvailability() override { return false; }
    std::shared_ptr<IPixmap> Capture() override { return nullptr; }

protected:
    std::shared_ptr<WindowsResource> resource_;
    std::shared_ptr<Builder> builder_;
    std::shared_ptr<IVideoContent> content_;
    CaptureOption option_;
};

}  // namespace videosource
