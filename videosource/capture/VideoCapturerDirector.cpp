/*
 * Runs the paced capture loop and the calls that steer it from outside. Owner calls change the
 * content, option or call-back under the mutex and wake the loop where needed; the loop picks the
 * changes up on its next pass. Each pass waits for its deadline, makes or replaces the capturer if
 * required, takes a picture without holding the lock and queues it. When the content is lost, the
 * loop clears it and runs the call-back after releasing the lock.
 */
#include "videosource/capture/VideoCapturerDirector.h"

#include <chrono>

#include "videosource/capture/Log.h"
#include "videosource/capture/Profiler.h"
#include "platform/stamps/StageStamps.h"

namespace videosource {

namespace {
constexpr int64_t kSecondNs = 1000000000;

// The steady clock does not jump when the system time is changed, so deadlines stay valid.
int64_t NowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
}  // namespace

// Whole milliseconds, rounded down: 30 frames per second give 33 and 60 give 16.
uint16_t VideoCapturerDirector::IntervalFor(uint32_t frameRate)
{
    if (frameRate == 0) {
        VS_LOGW("IntervalFor", "frame rate 0 cannot pace captures, using 1 frame per second");
        return 1000;
    }
    return static_cast<uint16_t>(1000 / frameRate);
}

// interval_ reads the option from factory_, which works because factory_ is declared before it in
// the class. The queue is held as a plain pointer and must outlive the thread.
VideoCapturerDirector::VideoCapturerDirector(std::shared_ptr<WindowsResource> resource, PixmapQueue* queue)
    : WorkerThread(LogWorkerFault),
      queue_(queue),
      factory_(std::move(resource)),
      interval_(IntervalFor(factory_.GetOption().frame_rate))
{
}

VideoCapturerDirector::~VideoCapturerDirector()
{
    Stop();
}

// A new run starts unpaused; calling this while the thread runs changes nothing, not even a pause.
bool VideoCapturerDirector::Start()
{
    if (!IsRunning()) {
        paused_ = false;
        WorkerThread::Start();
    }
    return true;
}

void VideoCapturerDirector::Stop()
{
    // A thread cannot join itself, so on the worker only the flag is cleared.
    if (OnWorker()) {
        m_running = false;  // the loop ends after this pass; the owner's Stop joins it
        return;
    }
    StopAndWake([this] {
        {
            std::lock_guard<std::mutex> lock(mutex_);  // no lost wake-up between the check and the wait
        }
        cv_.notify_all();
    });
}

void VideoCapturerDirector::ChangeContent(std::shared_ptr<IVideoContent> content)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        content_ = content;
        // Set even for the same content, so each call leads to a new capturer. The flag survives
        // paused passes and passes without content, since it is cleared only where a capturer is
        // made.
        recreate_ = true;
    }
    // On the worker, inside the call-back, nobody is waiting on cv_: the loop sees the change on
    // its next pass.
    if (!OnWorker())
        cv_.notify_all();
    if (ProfilerConnected() && content)
        ProfilerMessage(content->ToString());
}

void VideoCapturerDirector::ChangeOption(const CaptureOption& option)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const CaptureOption current = factory_.GetOption();
        if (current == option)
            return;
        factory_.SetOption(option);
        // A new frame rate only changes the pace and keeps the capturer. Hardware acceleration
        // affects which capturer is preferred, so that change asks for a new one.
        if (current.frame_rate != option.frame_rate) {
            interval_ = IntervalFor(option.frame_rate);
            VS_LOGI("ChangeOption", "interval = {}", static_cast<unsigned>(interval_));
        }
        if (current.hardware_accelerate != option.hardware_accelerate)
            recreate_ = true;
    }
    cv_.notify_all();
}

std::shared_ptr<IVideoContent> VideoCapturerDirector::GetContent()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return content_;
}

CaptureOption VideoCapturerDirector::GetOption()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return factory_.GetOption();
}

void VideoCapturerDirector::SetContentUnavailableCallback(std::function<void()> callback)
{
    std::lock_guard<std::mutex> lock(mutex_);
    content_unavailable_callback_ = std::move(callback);
}

std::function<void()> VideoCapturerDirector::GetContentUnavailableCallback()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return content_unavailable_callback_;
}

void VideoCapturerDirector::SetCursorOutput(CursorOutput) {}

void VideoCapturerDirector::WorkingThread()
{
    SetCurrentThreadName("VideoCapturerDirector");
    VS_LOGI("Run", "VideoCapturerDirector is running");
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (content_)
            capturer_ = factory_.Create(content_);
        // The capturer was just made for this content; a flag left by a ChangeContent before the
        // start would make it a second time.
        recreate_ = false;
    }
    while (m_running) {
        const int64_t now = NowNs();
        // Lost time is dropped, not caught up in a burst: with a 33 ms interval and a capture of
        // 50 ms, the next deadline lies 17 ms in the past and moves to now.
        if (next_capture_time_ < now)
            next_capture_time_ = now;
        int64_t wait = next_capture_time_ - now;
        if (wait > kSecondNs) {
            wait = kSecondNs;
            next_capture_time_ = now + kSecondNs;
        }
        std::function<void()> callback;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            // There is no predicate: a notification or a spurious wake-up just makes this pass run
            // early. The mutex is free during the wait.
            if (wait > 0 && m_running)
                cv_.wait_for(lock, std::chrono::nanoseconds(wait));
            // Counted from the planned time, not the wake-up time, so small delays do not add up.
            // It precedes every continue below, so skipped passes are paced too.
            next_capture_time_ += int64_t{interval_} * 1000000;
            if (!m_running)
                break;
            if (paused_ || !content_ || queue_->SizeApprox() >= kMaxWaitingPictures)
                continue;
            if (recreate_)
                capturer_.reset();
            if (!capturer_) {
                capturer_ = factory_.Create(content_);
                recreate_ = false;
            }
            // A content that still has a size is taken as alive, so creation is tried again later.
            // At 33 ms the deadline ends up about 1033 ms ahead, and the next pass cuts the wait
            // to one second.
            if (!capturer_ && !content_->GetRect().IsZero()) {
                next_capture_time_ += kSecondNs;
                continue;
            }
            if (!capturer_) {
                // Gone before a capturer could be made for it (a window closed
                // right after it was chosen, a removed monitor): reported like
                // a loss while capturing, or the thread would retry a dead
                // content for good.
                VS_LOGW("Run", "content[{}] is not available", content_->GetTitle());
                content_.reset();
                callback = content_unavailable_callback_;
            } else {
                // Capture may take long, and owner calls must not block on it. capturer_ needs no
                // lock because only this thread touches it.
                lock.unlock();
                const int64_t grabbed = ks::platform::stamps::On() ? NowNs() : 0;
                std::shared_ptr<IPixmap> picture = capturer_->Capture();
                lock.lock();
                if (picture) {
                    namespace stamps = ks::platform::stamps;
                    // The timestamp is read before the picture is moved into the queue; afterwards
                    // the pointer is empty.
                    const uint32_t key = stamps::KeyOf(picture->GetTimestamp());
                    stamps::StampAt(stamps::Stage::kCaptureBegin, key, grabbed);
                    stamps::StampAt(stamps::Stage::kCaptured, key, picture->GetTimestamp());
                    queue_->Enqueue(std::move(picture));
                    if (ProfilerConnected())
                        ProfilerMessage("Capture frame");
                } else if (!capturer_->QueryCapturerAvailability()) {
                    VS_LOGW("Run", "capturer[{}] is not available", capturer_->GetName());
                    capturer_.reset();
                } else if (!capturer_->QueryContentAvailability()) {
                    VS_LOGW("Run", "content[{}] is not available", content_ ? content_->GetTitle() : std::string());
                    content_.reset();
                    callback = content_unavailable_callback_;
                }
            }
        }
        // mutex_ is released by now, so the call-back can call ChangeContent, which locks it.
        if (callback)
            callback();
    }
    capturer_.reset();
    // Drops the pictures still waiting, so they are not held after the loop has ended.
    while (queue_->TryTakeCount())
        queue_->Pop();
    VS_LOGI("Run", "VideoCapturerDirector exit");
}

}  // namespace videosource
