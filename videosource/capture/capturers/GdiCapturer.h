// The capturer that works on every X display: a monitor's area of the root
// window copied with XShmGetImage (XGetImage when the display has no MIT-SHM),
// or one window's own contents through a named XComposite pixmap, into a
// shared-memory image from the resource's cache; the cursor comes from
// XFixes and is blended into the picture. Its name is "GDI".
//
// Runs only on the capture thread; the connection is its own.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>

#include "platform/display/XDisplay.h"
#include "videosource/capture/VideoCapturer.h"

namespace ks::platform {
class XImageCopy;
class XRedirectedWindow;
}

namespace videosource {

class GdiCapturer : public IVideoCapturer {
public:
    // Over ScreenContent: "GDI_screen"; over WindowContent: "GDI_window".
    template <typename Content>
    class Builder : public IVideoCapturer::IBuilder {
    public:
        std::string GetName() const override
        {
            return std::is_same_v<Content, ScreenContent> ? "GDI_screen" : "GDI_window";
        }
        int GetPriority(const CaptureOption& option) const override;
        std::unique_ptr<IVideoCapturer> Create(std::shared_ptr<WindowsResource> resource,
                                               std::shared_ptr<IVideoContent> content,
                                               const CaptureOption& option) override
        {
            const int wanted = std::is_same_v<Content, ScreenContent> ? kContentTypeScreen : kContentTypeWindow;
            if (!content || content->GetType() != wanted)
                return nullptr;
            auto capturer = std::make_unique<GdiCapturer>(std::move(resource));
            if (!capturer->Init(std::move(content), option))
                return nullptr;
            return capturer;
        }
    };

    explicit GdiCapturer(std::shared_ptr<WindowsResource> resource);
    ~GdiCapturer() override;

    std::string GetName() const override { return "GDI"; }
    std::shared_ptr<IVideoContent> GetContent() const override { return content_; }
    bool SetCaptureCursor(bool capture) override;
    bool QueryContentAvailability() override;
    bool QueryCapturerAvailability() override;
    std::shared_ptr<IPixmap> Capture() override;
    bool Init(std::shared_ptr<IVideoContent> content, const CaptureOption& option);

private:
    std::shared_ptr<IPixmap> CaptureScreen(const Rect& rect);
    std::shared_ptr<IPixmap> CaptureWindow(bool test);
    std::shared_ptr<IPixmap> CopyRows(const ks::platform::XImageCopy& image, uint16_t width, uint16_t height);
    void DrawCursor(IPixmap& picture, const Rect& rect);
    bool MovieAppGivesWay();

    std::shared_ptr<WindowsResource> resource_;
    std::shared_ptr<IVideoContent> content_;
    CaptureOption option_;
    std::shared_ptr<ks::platform::XDisplay> src_dc_;
    ks::platform::XId window_ = 0;
    std::unique_ptr<ks::platform::XRedirectedWindow> redirected_;
    bool has_shm_ = false;
    bool has_xfixes_ = false;
    std::optional<bool> movie_app_flag_;
    int64_t last_process_check_ = 0;
};

template <>
inline int GdiCapturer::Builder<ScreenContent>::GetPriority(const CaptureOption& option) const
{
    return option.hardware_accelerate ? 75 : 95;
}

template <>
inline int GdiCapturer::Builder<WindowContent>::GetPriority(const CaptureOption& option) const
{
    if (option.frame_rate == 1)
        return option.hardware_accelerate ? 75 : 95;
    return option.hardware_accelerate ? 73 : 93;
}

// Whether a process whose kernel short name is exactly `name` runs.
bool IsProcessRunning(const std::string& name);

}  // namespace videosource
