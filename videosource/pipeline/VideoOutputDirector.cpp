/*
 * Carries encoded samples from the sample queue to the outputs on one worker thread. The loop
 * holds one sample at a time and offers it to the fan-out until every output has taken it or the
 * thread is stopped, so one refusing output delays the following samples for the others too. The
 * fan-out keeps the state between offers, which lets a repeated sample skip the outputs that
 * already took it.
 */
#include "videosource/pipeline/VideoOutputDirector.h"

#include <algorithm>
#include <ctime>

#include "videosource/capture/Log.h"
#include "videosource/capture/PixelFormat.h"

namespace videosource {

VideoFrame MakeVideoFrame(const ISample& sample)
{
    VideoFrame frame;
    frame.data = sample.GetData();
    // A negative size becomes 0; cast directly, -1 would turn into 4294967295.
    frame.size = static_cast<uint32_t>(std::max(sample.GetSize(), 0));
    // Nanoseconds to milliseconds: 5000000000 becomes 5000. The low 32 bits wrap after about 49.7
    // days.
    frame.timestamp = static_cast<uint32_t>(static_cast<uint64_t>(sample.GetTimestamp() / 1000000));
    const Resolution r = sample.GetResolution();
    frame.width = static_cast<uint16_t>(r.width);
    frame.height = static_cast<uint16_t>(r.height);
    frame.capability = sample.GetCapability();
    return frame;
}

bool SingleVideoOutput::Feed(std::shared_ptr<ISample> sample)
{
    // True rather than false, since a refusal would make the output loop offer the sample again
    // without end.
    if (!callback_ || !sample)
        return true;
    return callback_(MakeVideoFrame(*sample));
}

void MultiVideoOutput::AddOutput(std::shared_ptr<IVideoOutput> output)
{
    if (!output || std::find(outputs_.begin(), outputs_.end(), output) != outputs_.end())
        return;
    outputs_.push_back(std::move(output));
}

bool MultiVideoOutput::RemoveOutput(IVideoOutput* output)
{
    auto it = std::find_if(outputs_.begin(), outputs_.end(), [output](const auto& o) { return o.get() == output; });
    if (it == outputs_.end())
        return false;
    outputs_.erase(it);
    // pending_ holds plain pointers, so the removed output must leave it too.
    pending_.erase(std::remove(pending_.begin(), pending_.end(), output), pending_.end());
    return true;
}

bool MultiVideoOutput::Feed(std::shared_ptr<ISample> sample)
{
    // A refusal belongs to its sample: a new sample (the previous one given
    // up at a stop) must reach every output, not only those that refused
    // the old one.
    if (pending_sample_.lock() != sample)
        pending_.clear();
    // With outputs A, B and C where only B refuses, pending_ becomes {B} and the result is false;
    // the next offer of the same sample goes to B alone, and once B takes it the result is true.
    std::vector<IVideoOutput*> refused;
    if (pending_.empty()) {
        for (const auto& output : outputs_)
            if (!output->Feed(sample))
                refused.push_back(output.get());
    } else {
        for (IVideoOutput* output : pending_) {
            // Looked up before use: a pointer no longer in outputs_ is not followed and counts as
            // done.
            auto it = std::find_if(outputs_.begin(), outputs_.end(), [output](const auto& o) { return o.get() == output; });
            if (it != outputs_.end() && !(*it)->Feed(sample))
                refused.push_back(output);
        }
    }
    pending_ = std::move(refused);
    pending_sample_ = pending_.empty() ? std::weak_ptr<ISample>() : sample;
    return pending_.empty();
}

std::string FileVideoOutput::Extension(const EncoderCapability& capability)
{
    if (capability.codec == kFourccH264)
        return "h264";
    if (capability.codec == kFourccH265)
        return "h265";
    if (capability.codec == kFourccRAW0 && capability.pixfmt == kFourccBGRA)
        return "rgb";
    if (capability.codec == kFourccRAW0 && capability.pixfmt == kFourccNV12)
        return "yuv";
    return "dat";
}

bool FileVideoOutput::Feed(std::shared_ptr<ISample> sample)
{
    if (!sample)
        return true;
    if (!file_.is_open()) {
        const std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        char stamp[32] = {};
        std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
        const Resolution r = sample->GetResolution();
        const std::string name = fmt::format("./videosource_{}_{}x{}.{}", stamp, r.width, r.height,
                                             Extension(sample->GetCapability()));
        VS_LOGI("Feed", "Write encoded data to file, filename = {}", name);
        file_.clear();
        file_.open(name, std::ios::binary | std::ios::trunc);
    }
    if (file_.is_open())
        file_.write(reinterpret_cast<const char*>(sample->GetData()), std::max(sample->GetSize(), 0));
    return true;
}

VideoOutputDirector::VideoOutputDirector(SampleQueue* queue) : WorkerThread(LogWorkerFault), sample_queue_(queue) {}

VideoOutputDirector::~VideoOutputDirector()
{
    // The thread uses output_, mutex_ and cv_, so it must end before they are destroyed.
    Stop();
}

void VideoOutputDirector::Start()
{
    WorkerThread::Start();
}

void VideoOutputDirector::Stop()
{
    StopAndWake([this] {
        {
            std::lock_guard<std::mutex> lock(mutex_);  // no lost wake-up between the check and the wait
        }
        // This cuts short only the retry pause; a wait on the empty queue ends by its own 34 ms
        // limit.
        cv_.notify_all();
    });
}

void VideoOutputDirector::WorkingThread()
{
    SetCurrentThreadName("VideoOutputDirector");
    VS_LOGI("Run", "output thread run");
    Resolution last{0, 0};
    while (m_running) {
        std::shared_ptr<ISample> sample;
        if (!sample_queue_->WaitDequeue(sample, kWaitUs) || !sample)
            continue;
        const Resolution r = sample->GetResolution();
        if (r != last) {
            VS_LOGI("Run", "Sample resolution changed to {}x{}", r.width, r.height);
            last = r;
        }
        if (!m_running)
            break;
        int retries = 0;
        bool taken = output_.Feed(sample);
        while (!taken) {
            ++retries;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                // The predicate ends the pause at once on a stop and keeps spurious wake-ups from
                // counting as retries.
                cv_.wait_for(lock, std::chrono::milliseconds(kRetryMs), [this] { return !m_running; });
            }
            if (!m_running)
                break;
            taken = output_.Feed(sample);
        }
        // Ten retries, about 100 ms, pass silently; the eleventh makes the sample worth a line.
        if (taken && retries > kQuietRetries)
            VS_LOGT("Run", "output {} bytes sample retried {} times", sample->GetSize(), retries);
    }
    VS_LOGI("Run", "output thread exit");
}

}  // namespace videosource
