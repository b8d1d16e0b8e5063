// Follows a presentation program into its slide show: while a window of
// "wpp.exe", "powerpnt.exe" or "wps.exe" is captured, the thread "PptMonitor"
// looks every 500 ms for one new full-screen window of the same program
// (a window asking the window manager for full screen that covers a
// monitor exactly), switches the source to it, and switches back to the
// watched window when the slide show's window goes away.
//
// Threads: the constructor, ChangeContent and the destructor run on the
// source owner's thread; Run on "PptMonitor"; OnContentUnavailable on the
// capture thread. mutex_ guards current_, found_ and the wait; the monitor
// never holds it while calling the source.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/thread/WorkerThread.h"
#include "videosource/capture/VideoContent.h"

namespace videosource {

class IVideoSource;

class PptMonitor : private ks::platform::WorkerThread {
public:
    PptMonitor(IVideoSource* source, std::shared_ptr<IVideoContent> content);
    ~PptMonitor();
    PptMonitor(const PptMonitor&) = delete;
    PptMonitor& operator=(const PptMonitor&) = delete;

    void ChangeContent(std::shared_ptr<IVideoContent> content);
    // Whether a watch thread runs (for the tests).
    bool IsWatching() const { return IsRunning(); }

    static bool IsPresentationProcess(const IVideoContent& content);

private:
    bool Start(std::shared_ptr<IVideoContent> content);
    void Stop();
    std::vector<uint32_t> FindSlideShowWindows();
    void OnContentUnavailable(std::shared_ptr<IVideoContent> watched);
    void WorkingThread() override;

    IVideoSource* source_;
    std::shared_ptr<IVideoContent> current_;
    std::vector<std::shared_ptr<IVideoContent>> known_;
    std::shared_ptr<IVideoContent> found_;
    std::function<void()> saved_callback_;
    std::mutex mutex_;
    std::condition_variable cv_;
};

}  // namespace videosource
