// The output side of a video source: the thread "VideoOutputDirector" takes
// each encoded sample from the sample queue and offers it to the outputs
// until all of them have taken it (retrying every 10 ms).
//
// Outputs: SingleVideoOutput hands a VideoFrame to the owner's call-back,
// MultiVideoOutput fans a sample out and remembers who refused it,
// FileVideoOutput appends the encoded bytes to a file for debugging.
//
// Threads: Feed runs only on the output thread; outputs are added and
// removed only while that thread does not run (the list is not guarded).
// The running flag is the worker base's; mutex_ and cv_ serve the retry
// pause and Stop's wake-up.
#pragma once

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/thread/WorkerThread.h"
#include "videosource/pipeline/IVideoSource.h"
#include "videosource/pipeline/VideoEncoderDirector.h"
#include "videosource/pipeline/VideoFrame.h"

namespace videosource {

class IVideoOutput {
public:
    virtual ~IVideoOutput() = default;
    // True when taken; false to be offered the same sample again.
    virtual bool Feed(std::shared_ptr<ISample> sample) = 0;
};

// The sample as a VideoFrame: time stamp in milliseconds (low 32 bits), size
// in the low 16 bits of each dimension.
VideoFrame MakeVideoFrame(const ISample& sample);

class SingleVideoOutput : public IVideoOutput {
public:
    explicit SingleVideoOutput(VideoOutputCallback callback) : callback_(std::move(callback)) {}
    // Without a call-back every sample counts as taken.
    bool Feed(std::shared_ptr<ISample> sample) override;

private:
    VideoOutputCallback callback_;
};

class MultiVideoOutput : public IVideoOutput {
public:
    // Once per object.
    void AddOutput(std::shared_ptr<IVideoOutput> output);
    bool RemoveOutput(IVideoOutput* output);
    // A sample offered again goes only to the outputs that refused it; any
    // other sample starts afresh with every output.
    bool Feed(std::shared_ptr<ISample> sample) override;

private:
    std::vector<std::shared_ptr<IVideoOutput>> outputs_;
    std::vector<IVideoOutput*> pending_;
    std::weak_ptr<ISample> pending_sample_;  // the sample pending_ refused
};

// "./videosource_<local time>_<w>x<h>.<h264|h265|rgb|yuv|dat>" in the
// working directory, opened at the first sample (a failed open is tried
// again, under a new name, with the next one).
class FileVideoOutput : public IVideoOutput {
public:
    bool Feed(std::shared_ptr<ISample> sample) override;  // always true
    static std::string Extension(const EncoderCapability& capability);

private:
    std::ofstream file_;
};

class VideoOutputDirector : private ks::platform::WorkerThread {
public:
    static constexpr uint64_t kWaitUs = 34000;
    static constexpr int kRetryMs = 10;
    static constexpr int kQuietRetries = 10;

    explicit VideoOutputDirector(SampleQueue* queue);
    ~VideoOutputDirector();  // stops the thread when it still runs
    VideoOutputDirector(const VideoOutputDirector&) = delete;
    VideoOutputDirector& operator=(const VideoOutputDirector&) = delete;

    void AddOutput(std::shared_ptr<IVideoOutput> output) { output_.AddOutput(std::move(output)); }
    bool RemoveOutput(IVideoOutput* output) { return output_.RemoveOutput(output); }
    void Start();
    void Stop();

private:
    void WorkingThread() override;

    SampleQueue* sample_queue_;
    MultiVideoOutput output_;
    std::mutex mutex_;
    std::condition_variable cv_;
};

}  // namespace videosource
