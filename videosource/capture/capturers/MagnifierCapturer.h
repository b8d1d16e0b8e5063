// Capture through the process's magnifier host, leaving chosen windows out.
// It needs desktop composition, which this platform does not report, so its
// builder answers -1 and is never tried; without a host (none here) Init
// would refuse as well.
#pragma once

#include <memory>

#include "videosource/capture/VideoCapturer.h"
#include "videosource/capture/capturers/Magnifier.h"

namespace videosource {

class MagnifierCapturer : public IVideoCapturer {
public:
    class Builder : public IVideoCapturer::IBuilder {
    public:
        std::string GetName() const override { return "Magnifier"; }
        int GetPriority(const CaptureOption& option) const override;
        std::unique_ptr<IVideoCapturer> Create(std::shared_ptr<WindowsResource> resource,
                                               std::shared_ptr<IVideoContent> content,
                                               const CaptureOption& option) override;
    };

    explicit MagnifierCapturer(std::shared_ptr<WindowsResource> resource);
    std::string GetName() const override { return "Magnifier"; }
    std::shared_ptr<IVideoContent> GetContent() const override { return content_; }
    bool SetCaptureCursor(bool capture) override;
    bool QueryContentAvailability() override { return false; }
    bool QueryCapturerAvailability() override { return IsAeroEnabled(); }
    std::shared_ptr<IPixmap> Capture() override { return nullptr; }
    bool Init(std::shared_ptr<IVideoContent> content, const CaptureOption& option);
    // Whether the desktop is composited; false here (logged once).
    static bool IsAeroEnabled();

private:
    std::shared_ptr<WindowsResource> resource_;
    std::shared_ptr<IVideoContent> content_;
    CaptureOption option_;
    std::shared_ptr<Magnifier> magnifier_;
};

}  // namespace videosource
