// The encode thread "VideoEncoderDirector": takes the newest picture from the
// pixmap queue, keeps the encoder's size in step with the pictures, makes and
// re-makes the encoder through its factory, honours key-frame requests and
// puts every sample on the sample queue. When no new picture arrives in time
// it encodes the held one again under a fresh time stamp (about every 43 ms
// for half a second after each new picture at 30 frames per second, then at
// the minimum frame rate, once a second when that is 0).
//
// Threads: Start, Stop, ChangeOption, GetOption, SetCapabilities and
// GetCapability are called on the owner's thread (the last two only while
// stopped); RequestKeyFrame, SetFlags and ClearFlags from any thread;
// everything else runs on the encode thread. mutex_ guards option_ and the
// wait time generator; flags_ and the worker base's running flag are atomic;
// encoder_, the factory during a run and the held picture belong to the
// encode thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/thread/WorkerThread.h"
#include "videosource/capture/VideoCapturerDirector.h"
#include "videosource/pipeline/FrameWaitTimeGenerator.h"
#include "videosource/pipeline/SpscQueue.h"
#include "videosource/pipeline/encoders/VideoEncoderFactory.h"

namespace videosource {

using SampleQueue = SpscQueue<std::shared_ptr<ISample>>;

class VideoEncoderDirector : private ks::platform::WorkerThread {
public:
    static constexpr uint32_t kKeyFrameFlag = 1;
    static constexpr uint32_t kRecreateFlag = 2;
    // Older pictures are dropped while this many wait.
    static constexpr size_t kDropPictures = 2;
    // Encoding pauses 20 ms at a time while this many samples wait.
    static constexpr size_t kThrottleSamples = 3;

    VideoEncoderDirector(std::shared_ptr<WindowsResource> resource, PixmapQueue* pixmapQueue,
                         SampleQueue* sampleQueue);
    // With these encoder builders in place of the registered ones.
    VideoEncoderDirector(std::shared_ptr<WindowsResource> resource, PixmapQueue* pixmapQueue,
                         SampleQueue* sampleQueue, EncoderBuilders builders);
    ~VideoEncoderDirector();  // stops the thread when it still runs
    VideoEncoderDirector(const VideoEncoderDirector&) = delete;
    VideoEncoderDirector& operator=(const VideoEncoderDirector&) = delete;

    // Returns once the thread has tried to make its first encoder: whether it
    // could (true at once when already running).
    bool Start();
    // Wakes a waiting thread with an empty picture and joins it.
    void Stop();

    // Re-makes the encoder for the next picture unless only max_resolution
    // changed (the next picture's size check decides that).
    void ChangeOption(const EncodeOption& option);
    EncodeOption GetOption();
    void SetCapabilities(const std::vector<EncoderCapability>& capabilities);
    EncoderCapability GetCapability();

    void RequestKeyFrame() { SetFlags(kKeyFrameFlag); }
    void SetFlags(uint32_t bits) { flags_.fetch_or(bits); }
    void ClearFlags(uint32_t bits) { flags_.fetch_and(~bits); }

    // Encode thread: fits the encoder's size to a picture of this displayed
    // size; true when it changed the factory's option.
    bool UpdateOption(const Resolution& size);

private:
    void WorkingThread() override;
    void OnSample(std::shared_ptr<ISample> sample);
    void ReplaceEncoder();

    PixmapQueue* pixmap_queue_;
    SampleQueue* sample_queue_;
    std::atomic<uint32_t> flags_{0};
    VideoEncoderFactory factory_;
    EncodeOption option_;
    std::unique_ptr<IVideoEncoder> encoder_;
    FrameWaitTimeGenerator wait_time_generator_;
    std::promise<bool> started_;  // set by the encode thread once its first encoder is tried
    std::mutex mutex_;
    std::condition_variable cv_;
};

}  // namespace videosource
