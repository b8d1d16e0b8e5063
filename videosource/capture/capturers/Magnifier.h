// The process's magnifier host: a thread named "Magnifier" that runs every
// call of the magnification interface, fed through a task queue. This
// platform has no magnification interface: the host's initialisation fails
// (logged once), the host is destroyed at once and no later call tries
// again, so GetInstance answers empty for the rest of the process.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/thread/WorkerThread.h"
#include "videosource/capture/Pixmap.h"

namespace videosource {

class MagnifierImpl;

class Magnifier : private ks::platform::WorkerThread {
public:
    // The host, lent to one borrower at a time; empty when it is lent out or
    // does not exist. Any thread.
    static std::shared_ptr<Magnifier> GetInstance();

    ~Magnifier();
    bool Init();
    bool Capture(int32_t x, int32_t y, int32_t width, int32_t height, std::shared_ptr<VectorPixmap> destination);
    void SetExcludedWindows(const std::vector<uint32_t>& windows);
    void SetCaptureCursorEnabled(bool enabled);
    // Runs the task on the magnifier thread and waits for it; the task's
    // exception is rethrown here.
    void RunTask(std::function<void()> task);

private:
    Magnifier();
    void WorkingThread() override;

    std::unique_ptr<MagnifierImpl> impl_;  // used on the magnifier thread only
    std::mutex mutex_;                     // guards tasks_
    std::condition_variable_any cv_;
    std::deque<std::packaged_task<void()>> tasks_;
};

}  // namespace videosource
