// The way from a sender's stream and dispatcher threads to its window. The
// window lives on the GUI thread and may be deleted there at any time (by its
// screen item, or with its parent); other threads never hold a raw pointer
// to it but go through this handle, which the window leaves in its
// destructor, waiting until no thread is using it. Video frames that arrive
// before there is a window are kept (from their latest key frame) and handed
// to the window when it attaches.
//
// Threads: With and FeedVideo from any thread; Attach and Detach on the GUI
// thread, by the window. `m_mutex` (shared by users, exclusive for Attach and
// Detach) guards `m_window`; `m_backlogMutex` guards `m_backlog`. A user must
// not delete the window, nor call With again, from inside With.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>

#include "projection/KeyFrameBacklog.h"
#include "viewdeck_export.h"

class MainWindow;

class VIEWDECK_EXPORT ViewHandle {
public:
    // Runs `use` with the window while it exists; false, without calling
    // it, when there is none (yet or any more).
    bool With(const std::function<void(MainWindow&)>& use);
    bool HasWindow();
    // One compressed video frame: fed to the window (which may wait for room
    // in its sink), or kept for the window to come.
    void FeedVideo(const char* data, int length);

    // The window, on the GUI thread: it takes the kept frames.
    void Attach(MainWindow* window);
    void Detach(MainWindow* window);

private:
    std::shared_mutex m_mutex;
    MainWindow* m_window = nullptr;
    std::mutex m_backlogMutex;
    KeyFrameBacklog m_backlog;
};
