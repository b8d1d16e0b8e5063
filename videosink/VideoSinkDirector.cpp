#include "videosink/VideoSinkDirector.h"

#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include <readerwriterqueue/readerwriterqueue.h>

#include "platform/media/ThreadName.h"
#include "platform/media/X11Window.h"
#include "platform/stamps/StageStamps.h"
#include "platform/thread/WorkerThread.h"
#include "videosink/SinkLog.h"
#include "videosink/VideoSinkFactory.h"

namespace videosink {

namespace {

const char kCategory[] = "VIDEO_SINK::video_sink_director";
constexpr auto kIdleWait = std::chrono::milliseconds(50);
constexpr auto kGrabWait = std::chrono::seconds(3);

// A frame in the queue. Close's wake-up has no bytes.
struct Queued {
    std::vector<uint8_t> bytes;
    bool newerFollows = false;  // queued in one batch with newer frames
};

void LogWorkerFault(ks::platform::WorkerFault fault, const char* method, const std::string& text)
{
    SinkLogWrite(fault == ks::platform::WorkerFault::kError ? kLogError : kLogWarn, kCategory, method, text);
}

}  // namespace

class VideoSinkDirector::VideoSinkDirectorImpl : private ks::platform::WorkerThread {
public:
    explicit VideoSinkDirectorImpl(std::unique_ptr<VideoSinkFactory> factory)
        : WorkerThread(LogWorkerFault), factory_(std::move(factory))
    {
    }

    ~VideoSinkDirectorImpl() { Close(); }

    void Init(std::function<void(const Rect&)> callback) { rectCallback_ = std::move(callback); }

    void SetWindowId(uint32_t windowId)
    {
        windowId_ = windowId;
        VSK_INFO(kCategory, "SetWindowId", "Window id: {}", windowId);
    }

    void SetDisplayName(const std::string& name) { displayName_ = name; }

    void SetDecodeErrorCallback(std::function<void()> callback) { errorCallback_ = std::move(callback); }

    void SetCodec(const std::string& codec)
    {
        codec_ = codec;
        for (char& c : codec_)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        VSK_INFO(kCategory, "SetCodec", "Codec: {}", codec_);
    }

    void SetAspectRatioMode(int32_t mode)
    {
        VSK_INFO(kCategory, "SetAspectRatioMode", "Aspect mode changed from {} to {}", aspectMode_.load(), mode);
        aspectMode_.store(mode);
    }

    bool Open()
    {
        if (openWithSink_)
            return true;
        workerDisplay_ = displayName_ ? *displayName_ : ks::platform::DisplayNameFromEnvironment();
        std::promise<bool> setupDone;
        std::future<bool> result = setupDone.get_future();
        setupDone_ = &setupDone;
        if (!Start()) {
            setupDone_ = nullptr;  // no worker (the fault is logged)
            return false;
        }
        openWithSink_ = result.get();
        if (!openWithSink_)
            Stop();  // the worker found no sink and has ended: joined here
        return openWithSink_;
    }

    bool TryFeedData(const uint8_t* data, uint32_t size)
    {
        if (!data && size)
            return false;
        const size_t waiting = queue_.size_approx();
        if (waiting > kMaxWaitingFrames) {
            if (lastAccepted_)
                VSK_INFO(kCategory, "TryFeedData", "Buffer count {} > {}, this frame will be ignore", waiting,
                         kMaxWaitingFrames);
            lastAccepted_ = false;
            return false;
        }
        lastAccepted_ = true;
        queue_.enqueue(Queued{std::vector<uint8_t>(data, data + size)});
        StampQueued();
        return true;
    }

    uint32_t ForceFeedData(const uint8_t* data, uint32_t size)
    {
        if (!data && size)
            return static_cast<uint32_t>(queue_.size_approx());
        const size_t waiting = queue_.size_approx();
        if (waiting > kMaxWaitingFrames)
            VSK_WARN(kCategory, "ForceFeedData", "Too many buffer: {}", waiting);
        queue_.enqueue(Queued{std::vector<uint8_t>(data, data + size)});
        StampQueued();
        return static_cast<uint32_t>(queue_.size_approx());
    }

    uint32_t ForceFeedFrames(std::vector<std::vector<uint8_t>> frames)
    {
        for (size_t i = 0; i < frames.size(); ++i) {
            queue_.enqueue(Queued{std::move(frames[i]), i + 1 < frames.size()});
            StampQueued();
        }
        return static_cast<uint32_t>(queue_.size_approx());
    }

    bool WaitForRoom(uint32_t milliseconds)
    {
        std::unique_lock<std::mutex> lock(roomMutex_);
        return roomFreed_.wait_for(lock, std::chrono::milliseconds(milliseconds),
                                   [this] { return queue_.size_approx() <= kMaxWaitingFrames; });
    }

    void Close()
    {
        if (OnWorker()) {
            // From the render-area call-back: joining our own thread is impossible.
            VSK_ERROR(kCategory, "Close", "Close called on the worker thread, ignored");
            return;
        }
        StopAndWake([this] {
            if (openWithSink_)
                queue_.enqueue(Queued{});  // wakes the worker at once
        });
        openWithSink_ = false;
    }

    Rect GetRenderArea()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return renderRect_;
    }

    std::vector<std::string> GetSupportedCodecs() { return factory_->GetSupportedCodecs(); }

    Image GrabImage()
    {
        VSK_INFO(kCategory, "GrabImage", "Request grab image");
        std::future<Image> answer;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            pendingGrab_ = std::make_shared<std::promise<Image>>();
            answer = pendingGrab_->get_future();
        }
        Image image;
        if (answer.wait_for(kGrabWait) == std::future_status::ready) {
            image = answer.get();
            VSK_INFO(kCategory, "GrabImage", "Grab image successfully, w = {}, h = {}, stride = {}", image.width,
                     image.height, image.stride);
        } else {
            VSK_WARN(kCategory, "GrabImage", "Grab image timeout");
        }
        std::lock_guard<std::mutex> lock(mutex_);
        pendingGrab_.reset();
        return image;
    }

private:
    bool Setup()
    {
        for (const auto& builder : factory_->GetBuilders()) {
            auto sink = builder->Create(codec_, windowId_);
            if (sink) {
                sink_ = std::move(sink);
                if (errorCallback_)
                    sink_->SetDecodeErrorCallback(errorCallback_);
                VSK_INFO(kCategory, "Setup", "Create {} sink", builder->Name());
                return true;
            }
            VSK_WARN(kCategory, "Setup", "Fail to create {} sink", builder->Name());
        }
        return false;
    }

    void WorkingThread() override
    {
        ks::platform::SetCurrentThreadName("VideoSinkDirector");
        ks::platform::SetThreadDisplayName(workerDisplay_);
        bool ok = false;
        try {
            ok = Setup();
        } catch (const std::exception& e) {
            VSK_ERROR(kCategory, "Setup", "Exception while creating a sink: {}", e.what());
            sink_.reset();
        } catch (...) {
            // Anything left uncaught would end the process, and Open would
            // never hear from this thread.
            VSK_ERROR(kCategory, "Setup", "Unknown exception while creating a sink");
            sink_.reset();
        }
        std::promise<bool>* setupDone = setupDone_;
        setupDone_ = nullptr;
        setupDone->set_value(ok);  // Open's promise is gone once Open returns
        if (!ok)
            return;
        while (m_running) {
            try {
                Step();
            } catch (const std::exception& e) {
                VSK_ERROR(kCategory, "Run", "Exception from the sink: {}", e.what());
            } catch (...) {
                VSK_ERROR(kCategory, "Run", "Unknown exception from the sink");
            }
        }
        sink_.reset();
    }

    void Step()
    {
        sink_->SetAspectRatioMode(aspectMode_.load());
        Queued frame;
        if (queue_.wait_dequeue_timed(frame, kIdleWait)) {
            if (!ShowNewest(frame))
                return;
        } else {
            sink_->Refresh();
        }
        ServeGrab();
        const Rect rect = sink_->GetRenderRect();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (rect == renderRect_)
                return;
            renderRect_ = rect;
        }
        VSK_INFO(kCategory, "Run", "render rect changed to ({},{}), {}x{}", rect.x, rect.y, rect.width, rect.height);
        if (rectCallback_)
            rectCallback_(rect);
    }

    // Decodes the frame taken and the frames that wait behind it (and the
    // rest of its batch), and draws only the newest of their pictures; false
    // for Close's wake-up. Frames that come meanwhile wait for the next step,
    // so a worker that cannot keep up still shows a picture every step.
    bool ShowNewest(Queued& frame)
    {
        FreeRoom();
        if (frame.bytes.empty())
            return false;
        StampTaken();
        size_t behind = queue_.size_approx();
        while (behind > 0 || frame.newerFollows) {
            sink_->Decode(frame.bytes);
            // The rest of a batch may still be on its way from the producer.
            if (!m_running || !queue_.wait_dequeue_timed(frame, kIdleWait)) {
                sink_->Refresh();  // draws the newest picture decoded
                return true;
            }
            FreeRoom();
            if (frame.bytes.empty())
                return false;
            StampTaken();
            if (behind > 0)
                --behind;
        }
        sink_->Render(frame.bytes);
        return true;
    }

    // After each dequeue: wakes a producer waiting for room.
    void FreeRoom()
    {
        {
            // Taken after the dequeue, so a producer that has just seen the
            // queue full is already waiting and gets the wake-up.
            std::lock_guard<std::mutex> lock(roomMutex_);
        }
        roomFreed_.notify_one();
    }

    // The benchmarks' stamps of a frame queued and taken, by its number in
    // the order of feeding (the worker takes the same frames in that order).
    void StampQueued()
    {
        namespace stamps = ks::platform::stamps;
        stamps::Stamp(stamps::Stage::kSinkQueued, ++queued_);
    }
    void StampTaken()
    {
        namespace stamps = ks::platform::stamps;
        stamps::Stamp(stamps::Stage::kTaken, ++taken_);
    }

    void ServeGrab()
    {
        std::shared_ptr<std::promise<Image>> grab;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            grab.swap(pendingGrab_);
        }
        if (grab)
            grab->set_value(sink_->FetchImage());
    }

    std::unique_ptr<VideoSinkFactory> factory_;
    uint32_t windowId_ = 0;                     // written before Open starts the worker
    std::string codec_;                         // idem
    std::optional<std::string> displayName_;    // idem; the control thread's
    std::string workerDisplay_;                 // written by Open before it starts the worker
    std::atomic<int32_t> aspectMode_{1};
    std::function<void(const Rect&)> rectCallback_;  // idem
    std::function<void()> errorCallback_;            // idem
    std::mutex mutex_;                          // guards renderRect_ and pendingGrab_
    Rect renderRect_;
    std::shared_ptr<std::promise<Image>> pendingGrab_;
    moodycamel::BlockingReaderWriterQueue<Queued> queue_{15};
    std::mutex roomMutex_;                      // pairs with roomFreed_ only
    std::condition_variable roomFreed_;         // a frame left the queue
    std::unique_ptr<IVideoSink> sink_;          // the worker's only
    bool lastAccepted_ = false;                 // the producer's only
    uint32_t queued_ = 0;                       // frames queued; the producer's only
    uint32_t taken_ = 0;                        // frames taken; the worker's only
    std::promise<bool>* setupDone_ = nullptr;   // Open's, handed to the worker it starts
    bool openWithSink_ = false;                 // the control thread's only
};

VideoSinkDirector::VideoSinkDirector() : VideoSinkDirector(std::make_unique<VideoSinkFactory>()) {}

VideoSinkDirector::VideoSinkDirector(std::unique_ptr<VideoSinkFactory> factory)
    : impl_(std::make_unique<VideoSinkDirectorImpl>(std::move(factory)))
{
}

VideoSinkDirector::~VideoSinkDirector() = default;

void VideoSinkDirector::Init(std::function<void(const Rect&)> rectCallback)
{
    impl_->Init(std::move(rectCallback));
}
void VideoSinkDirector::SetDecodeErrorCallback(std::function<void()> callback)
{
    impl_->SetDecodeErrorCallback(std::move(callback));
}
void VideoSinkDirector::SetWindowId(uint32_t windowId)
{
    impl_->SetWindowId(windowId);
}
void VideoSinkDirector::SetDisplayName(const std::string& name)
{
    impl_->SetDisplayName(name);
}
void VideoSinkDirector::SetCodec(const std::string& codec)
{
    impl_->SetCodec(codec);
}
void VideoSinkDirector::SetAspectRatioMode(int32_t mode)
{
    impl_->SetAspectRatioMode(mode);
}
bool VideoSinkDirector::Open()
{
    return impl_->Open();
}
bool VideoSinkDirector::TryFeedData(const uint8_t* data, uint32_t size)
{
    return impl_->TryFeedData(data, size);
}
uint32_t VideoSinkDirector::ForceFeedData(const uint8_t* data, uint32_t size)
{
    return impl_->ForceFeedData(data, size);
}
bool VideoSinkDirector::WaitForRoom(uint32_t milliseconds)
{
    return impl_->WaitForRoom(milliseconds);
}
uint32_t VideoSinkDirector::ForceFeedFrames(std::vector<std::vector<uint8_t>> frames)
{
    return impl_->ForceFeedFrames(std::move(frames));
}
void VideoSinkDirector::Close()
{
    impl_->Close();
}
Rect VideoSinkDirector::GetRenderArea()
{
    return impl_->GetRenderArea();
}
std::vector<std::string> VideoSinkDirector::GetSupportedCodecs()
{
    return impl_->GetSupportedCodecs();
}
Image VideoSinkDirector::GrabImage()
{
    return impl_->GrabImage();
}

}  // namespace videosink
