/*
 * Runs the encode thread: it takes pictures from one queue, encodes them and puts the samples on
 * another. The last picture stays held, and when no new one arrives within the generator's wait it
 * is stamped afresh and encoded again. Other threads change options under mutex_ and leave
 * requests in flags_, which the loop collects before each encode. The encoder itself is replaced
 * only on the encode thread, whenever the options, the picture size or a failure call for it.
 */
#include "videosource/pipeline/VideoEncoderDirector.h"

#include <chrono>

#include "videosource/capture/Log.h"
#include "videosource/capture/PixelFormat.h"
#include "videosource/capture/Profiler.h"

namespace videosource {

namespace {
int64_t NowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

uint32_t Unsigned(int32_t v)
{
    // Clamps first, since a plain cast would turn -1 into 4294967295.
    return v < 0 ? 0u : static_cast<uint32_t>(v);
}
}  // namespace

VideoEncoderDirector::VideoEncoderDirector(std::shared_ptr<WindowsResource> resource, PixmapQueue* pixmapQueue,
                                           SampleQueue* sampleQueue)
    : VideoEncoderDirector(std::move(resource), pixmapQueue, sampleQueue, MakeEncoderBuilders())
{
}

VideoEncoderDirector::VideoEncoderDirector(std::shared_ptr<WindowsResource> resource, PixmapQueue* pixmapQueue,
                                           SampleQueue* sampleQueue, EncoderBuilders builders)
    : WorkerThread(LogWorkerFault),
      pixmap_queue_(pixmapQueue),
      sample_queue_(sampleQueue),
      factory_(std::move(resource), std::move(builders)),
      option_(VideoSourceOption().encode)
{
    factory_.SetOutput([this](std::shared_ptr<ISample> sample) { OnSample(std::move(sample)); });
}

VideoEncoderDirector::~VideoEncoderDirector()
{
    Stop();
}

bool VideoEncoderDirector::Start()
{
    if (IsRunning())
        return true;
    // A promise can be fulfilled only once, so each run gets a new one, set before the thread that
    // fulfils it exists.
    started_ = std::promise<bool>();
    std::future<bool> result = started_.get_future();
    if (!WorkerThread::Start())
        return false;
    // Blocks until the first encoder attempt is over. False can also mean that the thread runs
    // without an encoder; the loop then tries again with the next picture.
    return result.get();
}

void VideoEncoderDirector::Stop()
{
    StopAndWake([this] { pixmap_queue_->Enqueue(nullptr); });  // ends a waiting WaitDequeue
}

void VideoEncoderDirector::ChangeOption(const EncodeOption& option)
{
    // Also guards the wait generator, whose Next and Reset the encode thread calls under this
    // lock.
    std::lock_guard<std::mutex> lock(mutex_);
    if (option == option_)
        return;
    EncodeOption old = option_;
    option_ = option;
    wait_time_generator_.SetFrameRate(option.frame_rate);
    wait_time_generator_.SetMinFrameRate(option.min_frame_rate);
    // Evens out the size so that only other fields force a new encoder here. Going from 1920 x
    // 1080 to 1280 x 720 alone sets no flag; UpdateOption judges that against the next picture.
    old.max_resolution = option.max_resolution;
    if (old != option)
        SetFlags(kRecreateFlag);
}

EncodeOption VideoEncoderDirector::GetOption()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return option_;
}

void VideoEncoderDirector::SetCapabilities(const std::vector<EncoderCapability>& capabilities)
{
    factory_.SetCapabilities(capabilities);
}

EncoderCapability VideoEncoderDirector::GetCapability()
{
    return factory_.GetCapability();
}

// Works out the encode size for a picture and compares it with the one the factory holds. True
// means the factory's option changed and the encoder must be replaced.
bool VideoEncoderDirector::UpdateOption(const Resolution& size)
{
    EncodeOption option = GetOption();
    const Resolution max = option.max_resolution;
    const EncodeOption current = factory_.GetOption();
    // The factory's max_resolution holds the target of an earlier pass, not the owner's limit.
    const Resolution now = current.max_resolution;
    const Resolution target = SnapResolution(ScaleToFit(size, max), max, 0.95f);
    const float iou = CalcIou(Unsigned(target.width), Unsigned(target.height), Unsigned(now.width),
                              Unsigned(now.height));
    // True when exactly one of the old and new sizes has the aspect ratio of the limit.
    const bool flip = IsSameAspectRatio(Unsigned(now.width), Unsigned(now.height), Unsigned(max.width),
                                        Unsigned(max.height)) !=
                      IsSameAspectRatio(Unsigned(target.width), Unsigned(target.height), Unsigned(max.width),
                                        Unsigned(max.height));
    EncodeOption others = current;
    // With the limit copied in, the comparison below sees only the remaining fields. Small size
    // changes then keep the encoder, unless the aspect ratio flips.
    others.max_resolution = option.max_resolution;
    if (others == option && iou > 0.9f && !flip)
        return false;
    option.max_resolution = target;
    factory_.SetOption(option);
    VS_LOGI("UpdateOption",
            "Change factory pixmap resolution = {}x{}, max_resolution = {}x{}, option: {}, IOU: {}, snapped: {}",
            size.width, size.height, max.width, max.height, option.ToString(), iou, flip);
    return true;
}

void VideoEncoderDirector::OnSample(std::shared_ptr<ISample> sample)
{
    if (ProfilerConnected())
        ProfilerMessage("Encode frame");
    if (!sample_queue_->Enqueue(std::move(sample)))
        VS_LOGE("OnSample", "sample queue full, sample lost");
}

void VideoEncoderDirector::ReplaceEncoder()
{
    // The new encoder exists before the old one goes.
    std::unique_ptr<IVideoEncoder> encoder = factory_.Create();
    // A failed Create leaves encoder_ empty, which the loop takes as a reason to try again.
    encoder_ = std::move(encoder);
}

void VideoEncoderDirector::WorkingThread()
{
    SetCurrentThreadName("VideoEncoderDirector");
    VS_LOGI("Run", "VideoEncoderDirector is running");
    try {
        ReplaceEncoder();
    } catch (...) {
        // Without this, Start would wait forever: the promise is a member and outlives the
        // thread's function.
        started_.set_value(false);  // Start returns; the base reports the exception
        throw;
    }
    started_.set_value(encoder_ != nullptr);

    std::shared_ptr<IPixmap> held;
    while (m_running) {
        // Sheds the oldest pictures when encoding falls behind. Count and element go together; a
        // count left without its element would make a later WaitDequeue spin.
        while (pixmap_queue_->SizeApprox() >= kDropPictures) {
            VS_LOGT("Run", "Drop a pixmap");
            if (!pixmap_queue_->TryTakeCount())
                break;
            pixmap_queue_->Pop();
        }
        // While the output lags, nothing is encoded. The short wait ends in a new pass, so surplus
        // pictures are still dropped and a stop is noticed.
        if (sample_queue_->SizeApprox() >= kThrottleSamples) {
            std::unique_lock<std::mutex> lock(mutex_);
            cv_.wait_for(lock, std::chrono::milliseconds(20));
            continue;
        }
        // Checked again before the wait, as the wake-up element may be among those just dropped.
        if (!m_running)
            return;  // the encoder stays for the next run to replace

        int64_t previous = 0;
        if (held) {
            // Stamped before the wait, so after a time-out the held picture is newer than its last
            // encoding and passes the test below. With nothing held, previous stays 0.
            previous = held->GetTimestamp();
            held->SetTimestamp(NowNs());
        }
        uint32_t wait = 0;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            wait = wait_time_generator_.Next();
        }
        std::shared_ptr<IPixmap> arrived;
        if (pixmap_queue_->WaitDequeue(arrived, wait)) {
            held = std::move(arrived);  // Stop's empty wake-up picture included
            std::lock_guard<std::mutex> lock(mutex_);
            wait_time_generator_.Reset();
        }
        // Skips an arrival no newer than the last stamp: with previous at 500, one stamped 480 is
        // not encoded now. It stays held and can go out as a repeat, stamped afresh.
        if (!held || held->GetTimestamp() <= previous)
            continue;

        const Resolution size = GetRotatedResolution(*held);
        if (size.width <= 0 || size.height <= 0) {
            // An empty picture (a window shrunk to nothing) cannot be
            // encoded; it is not held for repeats either.
            VS_LOGW("Run", "Skip a {}x{} pixmap", size.width, size.height);
            held.reset();
            continue;
        }
        if (UpdateOption(size))
            SetFlags(kRecreateFlag);

        // Takes all requests in one step; one set after this line waits for the next picture.
        uint32_t flags = flags_.exchange(0);
        if ((flags & kRecreateFlag) || !encoder_) {
            ReplaceEncoder();
            // A new encoder has no earlier pictures to refer to, so its first one must be a key
            // frame.
            flags = kKeyFrameFlag;
            if (!encoder_)
                continue;  // the next picture tries again, as a key frame
        }
        const bool key = (flags & kKeyFrameFlag) != 0;
        if (key) {
            std::lock_guard<std::mutex> lock(mutex_);
            wait_time_generator_.Reset();
            VS_LOGI("Run", "Encode key frame");
        }
        // After a failure the picture stays held, and the next one to be encoded gets a new
        // encoder and a key frame.
        if (!encoder_->Encode(held, key))
            encoder_.reset();
    }
    // Released before the queue is emptied, so samples that OnSample adds during the release are
    // removed too and none reach the next run.
    encoder_.reset();
    while (sample_queue_->TryTakeCount())
        sample_queue_->Pop();
    VS_LOGI("Run", "VideoEncoderDirector exit");
}

}  // namespace videosource
