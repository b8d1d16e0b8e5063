// The capture-and-encode pipeline behind one interface. The owner calls
// Start, Stop, SetOutput and the destructor from one thread at a time; the
// presentation window monitor also changes the content and the
// content-unavailable call-back from its own thread and the capture thread.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "videosource/capture/VideoCapturerDirector.h"
#include "videosource/capture/VideoContent.h"
#include "videosource/pipeline/Options.h"
#include "videosource/pipeline/VideoFrame.h"

namespace videosource {

// True when the output took the frame; false to be offered it again.
using VideoOutputCallback = std::function<bool(const VideoFrame&)>;

class IVideoSource {
public:
    virtual ~IVideoSource() = default;
    virtual void SetOutput(VideoOutputCallback video, CursorOutput cursor) = 0;
    virtual void SetContentUnavailableCallback(std::function<void()> callback) = 0;
    virtual std::function<void()> GetContentUnavailableCallback() = 0;
    virtual void ChangeCaptureOption(const CaptureOption& option) = 0;
    virtual void ChangeEncodeOption(const EncodeOption& option) = 0;
    virtual CaptureOption GetCaptureOption() = 0;
    virtual EncodeOption GetEncodeOption() = 0;
    virtual void SetEncoderCapabilities(const std::vector<EncoderCapability>& capabilities) = 0;
    virtual EncoderCapability GetEncoderCapability() = 0;
    virtual void ChangeContent(std::shared_ptr<IVideoContent> content) = 0;
    virtual bool Start() = 0;
    virtual void Stop() = 0;
    virtual void Pause() = 0;
    virtual void Resume() = 0;
    virtual void RequestKeyFrame() = 0;
};

}  // namespace videosource
