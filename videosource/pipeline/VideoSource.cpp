/*
 * Joins the capturer, encoder and output directors into one pipeline and forwards the owner's
 * requests to them. Pictures pass from the capturer through pixmap_queue_ to the encoder, and
 * samples through sample_queue_ to the output. Content has to be set before Start, which refuses
 * without it, and outputs are added while stopped. The monitor made by Start calls back into this
 * object from its own thread, so its pointer is the one piece of state shared under a lock here.
 */
#include "videosource/pipeline/VideoSource.h"

#include "videosource/capture/Log.h"
#include "videosource/capture/Profiler.h"
#include "videosource/capture/WindowsResource.h"

namespace videosource {

// The queues are declared before the directors, so they exist when the directors are built on
// their addresses and are destroyed after the directors that use them.
VideoSource::VideoSource(std::shared_ptr<WindowsResource> resource, const std::vector<EncoderCapability>& capabilities)
    : capturer_director_(resource, &pixmap_queue_),
      encoder_director_(resource, &pixmap_queue_, &sample_queue_),
      output_director_(&sample_queue_)
{
    static std::once_flag version;
    std::call_once(version, [] {
        VS_LOGI("VideoSource", "VideoSource version: {}", kVideoSourceVersion);
        if (ProfilerConnected())
            ProfilerMessage(fmt::format("{}-{}", kLogTag, kVideoSourceVersion));
    });
    encoder_director_.SetCapabilities(capabilities);
}

VideoSource::~VideoSource()
{
    StopThreads();
}

void VideoSource::SetOutput(VideoOutputCallback video, CursorOutput cursor)
{
    if (!video)
        VS_LOGW("SetOutput", "video output is null");
    if (!cursor)
        VS_LOGW("SetOutput", "cursor output is null");
    // Each call adds another output and keeps the earlier ones. A null call-back still gets one,
    // which takes every sample.
    output_director_.AddOutput(std::make_shared<SingleVideoOutput>(std::move(video)));
    if (EnvIsSet("VIDEO_SOURCE_OUTPUT_USE_FILE")) {
        VS_LOGI("SetOutput", "Add file output");
        output_director_.AddOutput(std::make_shared<FileVideoOutput>());
    }
    capturer_director_.SetCursorOutput(std::move(cursor));
}

void VideoSource::SetContentUnavailableCallback(std::function<void()> callback)
{
    capturer_director_.SetContentUnavailableCallback(std::move(callback));
}

std::function<void()> VideoSource::GetContentUnavailableCallback()
{
    return capturer_director_.GetContentUnavailableCallback();
}

void VideoSource::ChangeCaptureOption(const CaptureOption& option)
{
    // A rejected option leaves the one in force unchanged; the caller learns of it only through
    // the log.
    if (!option.IsValid()) {
        VS_LOGE("ChangeCaptureOption", "Invalid capture option: {}", option.ToString());
        return;
    }
    VS_LOGI("ChangeCaptureOption", "Change capture option to {}", option.ToString());
    capturer_director_.ChangeOption(option);
}

void VideoSource::ChangeEncodeOption(const EncodeOption& option)
{
    if (!option.IsValid()) {
        VS_LOGE("ChangeEncodeOption", "Invalid encode option: {}", option.ToString());
        return;
    }
    VS_LOGI("ChangeEncodeOption", "Change encode option to {}", option.ToString());
    encoder_director_.ChangeOption(option);
}

CaptureOption VideoSource::GetCaptureOption()
{
    return capturer_director_.GetOption();
}

EncodeOption VideoSource::GetEncodeOption()
{
    return encoder_director_.GetOption();
}

void VideoSource::SetEncoderCapabilities(const std::vector<EncoderCapability>& capabilities)
{
    encoder_director_.SetCapabilities(capabilities);
}

EncoderCapability VideoSource::GetEncoderCapability()
{
    return encoder_director_.GetCapability();
}

void VideoSource::ChangeContent(std::shared_ptr<IVideoContent> content)
{
    VS_LOGI("ChangeContent", "Change content to {}", content ? content->ToString() : std::string("nullptr"));
    capturer_director_.ChangeContent(content);
    PptMonitor* monitor = nullptr;
    {
        std::lock_guard<std::mutex> lock(monitor_mutex_);
        // Null while stopped: then only the capturer gets the content, and Start passes it to the
        // new monitor.
        monitor = ppt_monitor_.get();
    }
    // The monitor outlives this call: it is destroyed only by Start and Stop
    // on the owner's thread, after joining its own thread, and after the
    // capture thread has stopped.
    if (monitor)
        monitor->ChangeContent(content);
}

bool VideoSource::Start()
{
    std::shared_ptr<IVideoContent> content = capturer_director_.GetContent();
    if (!content) {
        VS_LOGE("Start", "video content is nullptr");
        return false;
    }
    VS_LOGI("Start", "Video source start");
    // Returns only after the first encoder has been tried, so capture begins after that.
    encoder_director_.Start();
    capturer_director_.Start();
    output_director_.Start();
    auto monitor = std::make_unique<PptMonitor>(this, content);
    {
        std::lock_guard<std::mutex> lock(monitor_mutex_);
        // An earlier monitor moves into the local and is destroyed after the lock is released;
        // destroying it joins a thread that may itself be waiting for monitor_mutex_ in
        // ChangeContent.
        std::swap(monitor, ppt_monitor_);
    }
    return true;
}

void VideoSource::StopThreads()
{
    output_director_.Stop();
    encoder_director_.Stop();
    capturer_director_.Stop();
    // Declared outside the block so that the join happens without the lock. The move leaves
    // ppt_monitor_ null, so a second call, as from the destructor after Stop, finds no monitor.
    std::unique_ptr<PptMonitor> monitor;
    {
        std::lock_guard<std::mutex> lock(monitor_mutex_);
        monitor = std::move(ppt_monitor_);
    }
}

void VideoSource::Stop()
{
    StopThreads();
    VS_LOGI("Stop", "Video source stop");
}

void VideoSource::Pause()
{
    VS_LOGI("Pause", "Video source pause");
    capturer_director_.Pause();
}

void VideoSource::Resume()
{
    VS_LOGI("Resume", "Video source resume");
    capturer_director_.Resume();
}

void VideoSource::RequestKeyFrame()
{
    VS_LOGI("RequestKeyFrame", "Request key frame");
    // Sets one flag bit, so requests made before the encoder thread handles it merge into one.
    encoder_director_.RequestKeyFrame();
}

std::unique_ptr<IVideoSource> CreateVideoSource(const std::vector<EncoderCapability>& capabilities)
{
    return std::make_unique<VideoSource>(std::make_shared<WindowsResource>(), capabilities);
}

}  // namespace videosource
