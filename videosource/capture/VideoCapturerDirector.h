// The capture thread "VideoCapturerDirector": holds the current content,
// gets a capturer for it from its factory, captures at the option's frame
// rate and pushes every picture into the pixmap queue that the encode thread
// drains. A lost capturer is replaced on the next pass; a lost content is
// cleared and reported once through the content-unavailable call-back.
//
// Threads: every public method is called on the owner's thread (the video
// source's caller); WorkingThread is the capture thread. The worker base's
// running flag, paused_ and interval_ are atomic; mutex_ guards content_, recreate_, the call-back and
// the factory's option. capturer_ and next_capture_time_ belong to the capture
// thread. The call-back runs on the capture thread without the lock; it may
// call ChangeContent but never Stop.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/thread/WorkerThread.h"
#include "videosource/capture/Pixmap.h"
#include "videosource/capture/VideoCapturer.h"
#include "videosource/pipeline/SpscQueue.h"

namespace videosource {

class WindowsResource;

using PixmapQueue = SpscQueue<std::shared_ptr<IPixmap>>;
// Cursor pictures with their desktop position; nothing delivers them.
using CursorOutput = std::function<void(std::shared_ptr<IPixmap> cursor, int32_t x, int32_t y)>;

class VideoCapturerDirector : private ks::platform::WorkerThread {
public:
    static constexpr size_t kMaxWaitingPictures = 3;

    VideoCapturerDirector(std::shared_ptr<WindowsResource> resource, PixmapQueue* queue);
    ~VideoCapturerDirector();  // stops the thread when it still runs
    VideoCapturerDirector(const VideoCapturerDirector&) = delete;
    VideoCapturerDirector& operator=(const VideoCapturerDirector&) = delete;

    bool Start();
    void Stop();
    void Pause() { paused_ = true; }
    void Resume() { paused_ = false; }
    void ChangeContent(std::shared_ptr<IVideoContent> content);
    void ChangeOption(const CaptureOption& option);
    std::shared_ptr<IVideoContent> GetContent();
    CaptureOption GetOption();
    void SetContentUnavailableCallback(std::function<void()> callback);
    std::function<void()> GetContentUnavailableCallback();
    void SetCursorOutput(CursorOutput output);

    // Milliseconds between captures: 1000 / frame rate; a frame rate of 0
    // runs at 1 frame per second.
    static uint16_t IntervalFor(uint32_t frameRate);
    uint16_t GetInterval() const { return interval_; }

private:
    void WorkingThread() override;

    PixmapQueue* queue_;
    VideoCapturerFactory factory_;
    std::unique_ptr<IVideoCapturer> capturer_;
    std::shared_ptr<IVideoContent> content_;
    std::atomic<uint16_t> interval_;
    int64_t next_capture_time_ = 0;
    std::function<void()> content_unavailable_callback_;
    std::atomic<bool> paused_{false};
    bool recreate_ = false;
    std::condition_variable_any cv_;
    std::mutex mutex_;
};

}  // namespace videosource
