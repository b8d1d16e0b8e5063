// The way from a stream's threads to the window that shows it (a projecting
// sender's MainWindow, a screen group's Groupcast). The window lives on the
// GUI thread and may be deleted there at any time (by its owner, or with its
// parent); other threads never hold a raw pointer to it but go through this
// handle, which the window leaves in its destructor, waiting until no thread
// is using it. Video frames go to the handle's stream view, which the window
// shows: those that arrive before there is a window (or an open sink) wait
// in its one backlog, and those that arrive after the window went are kept
// there again, for a window made later.
//
// The stream's owner makes the handle, with the stream, and gives it to the
// window it makes; the window keeps it for the rest of its life.
//
// Threads: With, HasWindow and FeedVideo from any thread; Attach and Detach
// on the GUI thread, by the window; Window on the GUI thread. `m_mutex`
// (shared by users, exclusive for Attach and Detach) guards `m_window`. A
// user must not delete the window, nor call With again, from inside With.
#pragma once

#include <functional>
#include <memory>
#include <shared_mutex>

#include "projection/StreamView.h"
#include "viewdeck_export.h"

class StreamWindow;

class VIEWDECK_EXPORT StreamHandle {
public:
    virtual ~StreamHandle() = default;

    bool HasWindow();
    // One compressed video frame for the stream view (which may wait for
    // room in its sink, or keep the frame for the sink to come).
    void FeedVideo(const char* data, int length);
    // The stream view the window shows; the same for every window.
    const std::shared_ptr<StreamView>& Stream() const { return m_stream; }

    // The window, on the GUI thread.
    void Attach(StreamWindow* window);
    void Detach(StreamWindow* window);

protected:
    bool WithWindow(const std::function<void(StreamWindow&)>& use);

private:
    std::shared_mutex m_mutex;
    StreamWindow* m_window = nullptr;
    const std::shared_ptr<StreamView> m_stream = std::make_shared<StreamView>();
};

// The handle of the windows of one kind.
template <class Window>
class ViewHandleOf : public StreamHandle {
public:
    // Runs `use` with the window while it exists; false, without calling
    // it, when there is none (yet or any more).
    bool With(const std::function<void(Window&)>& use)
    {
        return WithWindow([&use](StreamWindow& window) { use(static_cast<Window&>(window)); });
    }
    // The window while it exists, else null. GUI thread, where it is deleted.
    Window* GuiWindow()
    {
        Window* found = nullptr;
        With([&found](Window& window) { found = &window; });
        return found;
    }
};

class MainWindow;
using ViewHandle = ViewHandleOf<MainWindow>;
