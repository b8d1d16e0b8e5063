/*
 * Sets up one pipeline for the primary screen and forwards the owner's calls to it. Encoded frames
 * come back through Deliver, which copies their fields into a VFrame and calls the owner's
 * call-back under output_mutex_. SetOutput swaps that call-back under the same lock, with the
 * source paused around the swap.
 */
#include "videosource/pipeline/ScreenVideoSource.h"

#include <mutex>

#include "videosource/capture/PixelFormat.h"
#include "videosource/capture/ScreenContent.h"
#include "videosource/pipeline/VideoSource.h"

using namespace videosource;

class ScreenVideoSource::Impl {
public:
    Impl()
    {
        // The primary monitor's size as XRandR reports it.
        content_ = GetDefaultScreenContent();
        // Without a screen the rectangle is empty, so the capability carries a size of 0 x 0.
        const Rect screen = content_ ? content_->GetRect() : Rect{};
        capability_ = {kFourccH264, kFourccNV12, static_cast<uint16_t>(screen.width),
                       static_cast<uint16_t>(screen.height), 30};
        source_ = CreateVideoSource({capability_});
        source_->ChangeContent(content_);
        // The lambda keeps a bare this, so the pipeline has to end before this object does.
        source_->SetOutput([this](const VideoFrame& frame) { return Deliver(frame); }, nullptr);
        // Starts from the pipeline's current options, so fields not set here, such as the
        // bitrates, keep their values.
        EncodeOption encode = source_->GetEncodeOption();
        encode.hardware_accelerate = true;
        encode.frame_rate = 30;
        encode.max_resolution = {1920, 1080};
        source_->ChangeEncodeOption(encode);
        CaptureOption capture = source_->GetCaptureOption();
        capture.hardware_accelerate = true;
        capture.capture_cursor = true;
        capture.frame_rate = 30;
        source_->ChangeCaptureOption(capture);
    }

    ~Impl()
    {
        // The pipeline goes first: its output thread may be inside Deliver.
        source_.reset();
    }

    bool Deliver(const VideoFrame& frame)
    {
        // Held through the call as well, so a call-back that called SetOutput would block on this
        // lock.
        std::lock_guard<std::mutex> lock(output_mutex_);
        if (output_) {
            VFrame out;
            out.data = frame.data;
            out.width = frame.width;
            out.height = frame.height;
            out.size = frame.size;
            out.timestamp = frame.timestamp;
            output_(out);
        }
        return true;  // never offered twice
    }

    void SetOutput(std::function<void(const VFrame&)> output)
    {
        source_->Pause();
        {
            std::lock_guard<std::mutex> lock(output_mutex_);
            output_ = std::move(output);
        }
        source_->Resume();
    }

    IVideoSource& source() { return *source_; }

private:
    std::shared_ptr<IVideoContent> content_;
    EncoderCapability capability_;
    // Declared before output_ and output_mutex_, so by default it would be destroyed after them;
    // hence the explicit reset in the destructor.
    std::unique_ptr<IVideoSource> source_;
    std::function<void(const VFrame&)> output_;
    std::mutex output_mutex_;  // held while output_ is replaced and while it is called
};

ScreenVideoSource::ScreenVideoSource() : impl_(std::make_unique<Impl>()) {}

// Defined here because unique_ptr needs the complete Impl to delete it.
ScreenVideoSource::~ScreenVideoSource() = default;

bool ScreenVideoSource::Start()
{
    return impl_->source().Start();
}

void ScreenVideoSource::Stop()
{
    impl_->source().Stop();
}

void ScreenVideoSource::Pause()
{
    impl_->source().Pause();
}

void ScreenVideoSource::Resume()
{
    impl_->source().Resume();
}

void ScreenVideoSource::RequestKeyFrame()
{
    impl_->source().RequestKeyFrame();
}

void ScreenVideoSource::SetOutput(std::function<void(const VFrame&)> output)
{
    impl_->SetOutput(std::move(output));
}
