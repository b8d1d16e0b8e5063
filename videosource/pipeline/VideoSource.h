// The whole capture-and-encode pipeline behind IVideoSource: a pixmap queue
// and a sample queue between three threads, the capture director
// ("VideoCapturerDirector"), the encoder director ("VideoEncoderDirector")
// and the output director ("VideoOutputDirector"), plus, while started, the
// presentation window monitor. It validates and logs requests and hands them
// to the right director.
//
// Threads: see IVideoSource. No lock of its own beyond monitor_mutex_, which
// guards only the monitor pointer (the monitor and the capture thread reach
// ChangeContent while the owner may start or stop).
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "videosource/capture/PptMonitor.h"
#include "videosource/capture/VideoCapturerDirector.h"
#include "videosource/pipeline/IVideoSource.h"
#include "videosource/pipeline/VideoEncoderDirector.h"
#include "videosource/pipeline/VideoOutputDirector.h"

namespace videosource {

class WindowsResource;

inline constexpr const char* kVideoSourceVersion = "R.1.15.18-23a156";

class VideoSource : public IVideoSource {
public:
    VideoSource(std::shared_ptr<WindowsResource> resource, const std::vector<EncoderCapability>& capabilities);
    // Stops the threads when the owner did not.
    ~VideoSource() override;
    VideoSource(const VideoSource&) = delete;
    VideoSource& operator=(const VideoSource&) = delete;

    void SetOutput(VideoOutputCallback video, CursorOutput cursor) override;
    void SetContentUnavailableCallback(std::function<void()> callback) override;
    std::function<void()> GetContentUnavailableCallback() override;
    void ChangeCaptureOption(const CaptureOption& option) override;
    void ChangeEncodeOption(const EncodeOption& option) override;
    CaptureOption GetCaptureOption() override;
    EncodeOption GetEncodeOption() override;
    void SetEncoderCapabilities(const std::vector<EncoderCapability>& capabilities) override;
    EncoderCapability GetEncoderCapability() override;
    void ChangeContent(std::shared_ptr<IVideoContent> content) override;
    bool Start() override;
    void Stop() override;
    void Pause() override;
    void Resume() override;
    void RequestKeyFrame() override;

private:
    void StopThreads();

    SpscQueue<std::shared_ptr<IPixmap>> pixmap_queue_{15};
    SpscQueue<std::shared_ptr<ISample>> sample_queue_{15};
    VideoCapturerDirector capturer_director_;
    VideoEncoderDirector encoder_director_;
    VideoOutputDirector output_director_;
    std::mutex monitor_mutex_;  // guards the pointer only, never held across calls
    std::unique_ptr<PptMonitor> ppt_monitor_;
};

// A new, stopped source without content, with its own resource.
std::unique_ptr<IVideoSource> CreateVideoSource(const std::vector<EncoderCapability>& capabilities);

}  // namespace videosource
