// The capturer interface, its builders and the factory that picks the first
// working capturer by priority. Capturers, builders and the factory run only
// on the capture director's thread and have no locks of their own.
//
// Builders, in registration order (own priority with hardware acceleration
// on / off):
//   "DXGI"                     95 / 85  screens without exclusions
//   "GDI_screen"               75 / 95  screens without exclusions
//   "GDI_window"               73 / 93  windows (75 / 95 at 1 frame per second)
//   "Magnifier"                76 / 96  screens and windows (74 / 94 before Windows 10)
//   "Windows Graphics Capture" 96 / 86  screens without exclusions and windows
// VIDEO_SOURCE_USE_<NAME>_CAPTURER forces a builder to 100 and
// VIDEO_SOURCE_DISABLE_<NAME>_CAPTURER to -1 (NAME: upper case, blanks as
// "_"), unless its own priority is negative.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "videosource/capture/Pixmap.h"
#include "videosource/capture/VideoContent.h"
#include "videosource/pipeline/Options.h"

namespace videosource {

class WindowsResource;

class IVideoCapturer {
public:
    class IBuilder {
    public:
        virtual ~IBuilder() = default;
        virtual std::string GetName() const = 0;
        virtual int GetPriority(const CaptureOption& option) const = 0;
        virtual std::unique_ptr<IVideoCapturer> Create(std::shared_ptr<WindowsResource> resource,
                                                       std::shared_ptr<IVideoContent> content,
                                                       const CaptureOption& option) = 0;
    };

    virtual ~IVideoCapturer() = default;
    virtual std::string GetName() const = 0;
    virtual std::shared_ptr<IVideoContent> GetContent() const = 0;
    virtual bool SetCaptureCursor(bool capture) = 0;
    virtual bool QueryContentAvailability() = 0;
    virtual bool QueryCapturerAvailability() = 0;
    virtual std::shared_ptr<IPixmap> Capture() = 0;
};

class VideoCapturerFactory {
public:
    explicit VideoCapturerFactory(std::shared_ptr<WindowsResource> resource);

    CaptureOption GetOption() const { return option_; }
    void SetOption(const CaptureOption& option) { option_ = option; }

    static int GetPriority(const IVideoCapturer::IBuilder& builder, const CaptureOption& option);
    std::unique_ptr<IVideoCapturer> CreateInternal(std::shared_ptr<IVideoContent> content);
    std::unique_ptr<IVideoCapturer> Create(std::shared_ptr<IVideoContent> content);

    // The builders in their current order.
    const std::vector<std::shared_ptr<IVideoCapturer::IBuilder>>& builders() const { return builders_; }

private:
    // Once per process: with a profiler attached, one switch per builder that
    // can be tried, which forces it by its environment variable.
    void RegisterProfilerParameters();

    std::shared_ptr<WindowsResource> resource_;
    CaptureOption option_;
    std::vector<std::shared_ptr<IVideoCapturer::IBuilder>> builders_;
};

// "Windows Graphics Capture" -> "WINDOWS_GRAPHICS_CAPTURE".
std::string BuilderEnvName(const std::string& name);

// A builder's own priority under the debug switches, read anew at every call:
// 100 when VIDEO_SOURCE_USE_<NAME>_<kind> is set, else -1 when
// VIDEO_SOURCE_DISABLE_<NAME>_<kind> is; a negative own priority (a builder
// that cannot work) is never overridden. kind is "CAPTURER" or "ENCODER".
int SwitchedPriority(int own, const std::string& builderName, const char* kind);

}  // namespace videosource
