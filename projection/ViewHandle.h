// The way from a sender's stream and dispatcher threads to its window. The
// window lives on the GUI thread and may be deleted there at any time (by its
// screen item, or with its parent); other threads never hold a raw pointer
// to it but go through this handle, which the window leaves in its
// destructor, waiting until no thread is using it. Video frames go to the
// handle's stream view, which the window shows: those that arrive before
// there is a window (or an open sink) wait in its one backlog.
//
// Threads: With, HasWindow and FeedVideo from any thread; Attach and Detach
// on the GUI thread, by the window. `m_mutex` (shared by users, exclusive
// for Attach and Detach) guards `m_window`. A user must not delete the
// window, nor call With again, from inside With.
#pragma once

#include <functional>
#include <memory>
#include <shared_mutex>

#include "projection/StreamView.h"
#include "viewdeck_export.h"

class MainWindow;

class VIEWDECK_EXPORT ViewHandle {
public:
    // Runs `use` with the window while it exists; false, without calling
    // it, when there is none (yet or any more).
    bool With(const std::function<void(MainWindow&)>& use);
    bool HasWindow();
    // One compressed video frame for the stream view (which may wait for
    // room in its sink, or keep the frame for the sink to come).
    void FeedVideo(const char* data, int length);
    // The stream view the window shows; the same for every window.
    const std::shared_ptr<StreamView>& Stream() const { return m_stream; }

    // The window, on the GUI thread.
    void Attach(MainWindow* window);
    void Detach(MainWindow* window);

private:
    std::shared_mutex m_mutex;
    MainWindow* m_window = nullptr;
    const std::shared_ptr<StreamView> m_stream = std::make_shared<StreamView>();
};
