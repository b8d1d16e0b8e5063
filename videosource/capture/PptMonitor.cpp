/*
 * Follows a presentation window and moves the video source to its slide show while one is running.
 * A worker thread looks for a new full-screen window at every tick and switches the source when
 * exactly one fits; when that window goes away, the replaced unavailability callback switches
 * back. If the watched content itself is lost, the loop ends and the saved callback runs. found_
 * and current_ are shared under mutex_, and calls that change the source's content are made
 * without that lock.
 */
#include "videosource/capture/PptMonitor.h"

#include <chrono>

#include "videosource/capture/Log.h"
#include "videosource/capture/ScreenContent.h"
#include "videosource/capture/WindowContent.h"
#include "videosource/pipeline/IVideoSource.h"

namespace videosource {

namespace {
constexpr const char* kPresentationPrograms[] = {"wpp.exe", "powerpnt.exe", "wps.exe"};
constexpr std::chrono::milliseconds kTick{500};

bool EndsWith(const std::string& text, const std::string& end)
{
    // The length test comes first so that the subtraction cannot wrap. The match is case-sensitive
    // and accepts a leading path: "/opt/wpp.exe" is compared from position 5.
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

std::string ProcessNameOf(const IVideoContent& content)
{
    const auto* window = dynamic_cast<const WindowContent*>(&content);
    return window ? window->GetProcessName() : std::string();
}

uint32_t PidOf(const IVideoContent& content)
{
    const auto* window = dynamic_cast<const WindowContent*>(&content);
    return window ? window->GetPid() : 0;
}
}  // namespace

PptMonitor::PptMonitor(IVideoSource* source, std::shared_ptr<IVideoContent> content)
    : WorkerThread(LogWorkerFault), source_(source)
{
    Start(std::move(content));
}

PptMonitor::~PptMonitor()
{
    Stop();
}

void PptMonitor::ChangeContent(std::shared_ptr<IVideoContent> content)
{
    {
        // The lock covers just this comparison. Stop takes the same non-recursive mutex and waits
        // for the worker, so holding it further would deadlock.
        std::lock_guard<std::mutex> lock(mutex_);
        if (content && content == current_)
            return;  // the echo of our own switch
    }
    Stop();
    Start(std::move(content));
}

bool PptMonitor::IsPresentationProcess(const IVideoContent& content)
{
    const std::string name = ProcessNameOf(content);
    for (const char* program : kPresentationPrograms)
        if (EndsWith(name, program))
            return true;
    return false;
}

bool PptMonitor::Start(std::shared_ptr<IVideoContent> content)
{
    if (!content || content->GetType() != kContentTypeWindow || !IsPresentationProcess(*content))
        return false;
    // Entry 0 is the watched window, which FindSlideShowWindows depends on. The other windows
    // already open in its process follow, so they are not mistaken for a new show.
    known_ = {content};
    const uint32_t pid = PidOf(*content);
    for (const auto& window : WindowContentManager::GetInstance().GetContents())
        if (window->GetPid() == pid && window->GetId() != content->GetId())
            known_.push_back(window);
    saved_callback_ = source_->GetContentUnavailableCallback();
    source_->SetContentUnavailableCallback([this, content] { OnContentUnavailable(content); });
    if (WorkerThread::Start())
        return true;
    source_->SetContentUnavailableCallback(saved_callback_);  // no thread to watch with (reported)
    known_.clear();
    saved_callback_ = nullptr;
    return false;
}

void PptMonitor::Stop()
{
    // Read before the thread is stopped. It tells whether Start replaced the callback; restoring
    // without that would overwrite the source's callback with an empty one.
    const bool watched = WorkerId() != std::thread::id();  // the loop may have ended on its own
    StopAndWake([this] {
        // Taking the mutex before notifying keeps the wake-up from falling between the loop's test
        // of m_running and its sleep.
        std::lock_guard<std::mutex> lock(mutex_);
        cv_.notify_all();
    });
    if (watched)
        source_->SetContentUnavailableCallback(saved_callback_);
    std::lock_guard<std::mutex> lock(mutex_);
    known_.clear();
    found_.reset();
    saved_callback_ = nullptr;
}

std::vector<uint32_t> PptMonitor::FindSlideShowWindows()
{
    std::vector<Rect> screens;
    for (const auto& screen : GetScreenContents())
        screens.push_back(screen->GetRect());
    const std::shared_ptr<IVideoContent> watched = known_.empty() ? nullptr : known_[0];
    if (!watched)
        return {};
    const uint32_t pid = PidOf(*watched);
    // In the suite the show may run in a separate wpp.exe process, so a matching process id is not
    // required there.
    const bool suite = EndsWith(ProcessNameOf(*watched), "wps.exe");
    std::vector<uint32_t> result;
    for (const auto& w : WindowContentManager::GetInstance().GetContents()) {
        const bool sameProgram = w->GetPid() == pid || (suite && EndsWith(w->GetProcessName(), "wpp.exe"));
        bool isNew = true;
        for (const auto& k : known_)
            isNew = isNew && k->GetId() != w->GetId();
        if (!sameProgram || !isNew)
            continue;
        const Rect rect = w->GetRect();
        bool coversScreen = false;
        // The rectangles must be identical: on a 1920 x 1080 screen, a window of 1920 x 1040 does
        // not count.
        for (const Rect& s : screens)
            coversScreen = coversScreen || s == rect;
        if (coversScreen && w->IsFullScreen())
            result.push_back(w->GetId());
    }
    return result;
}

void PptMonitor::OnContentUnavailable(std::shared_ptr<IVideoContent> watched)
{
    bool back = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // A set found_ means the show has ended. Clearing it lets the loop search for the next
        // one, and current_ is set before the switch so that ChangeContent recognises the echo.
        if (found_) {
            found_.reset();
            current_ = watched;
            back = true;
        }
    }
    if (back) {
        source_->ChangeContent(watched);
        return;
    }
    m_running = false;  // the loop ends at its next look; Stop joins it
    if (saved_callback_)
        saved_callback_();
}

void PptMonitor::WorkingThread()
{
    SetCurrentThreadName("PptMonitor");
    while (m_running) {
        std::shared_ptr<IVideoContent> switchTo;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            cv_.wait_for(lock, kTick, [this] { return !m_running; });
            if (!m_running)
                return;
            if (!found_) {
                const std::vector<uint32_t> windows = FindSlideShowWindows();
                // Several candidates are ambiguous, so nothing is switched and the next tick looks
                // again. The same happens if the lookup of the single window returns null.
                if (windows.size() == 1) {
                    found_ = WindowContentManager::GetInstance().GetContent(windows[0]);
                    if (found_) {
                        current_ = found_;
                        switchTo = found_;
                    }
                }
            }
        }
        // Called after the lock is released, because the echo through ChangeContent locks mutex_
        // again.
        if (switchTo)
            source_->ChangeContent(switchTo);
    }
}

}  // namespace videosource
