// An OpenGL rendering context on a video window (GLX on the X11 window),
// created and made current on the calling thread, which must be the only
// thread that uses it. The window's size is followed through its resize
// events on the context's own X connection. A context can also be made ahead
// of its window (InitHidden, on a hidden window of its own) and moved to the
// video window later (MoveTo), on the thread that then uses it.
#pragma once

#include <cstdint>
#include <memory>

#include "videosink/VideoFrame.h"

namespace videosink {

class OpenGlWindow {
public:
    OpenGlWindow();
    ~OpenGlWindow();
    OpenGlWindow(const OpenGlWindow&) = delete;
    OpenGlWindow& operator=(const OpenGlWindow&) = delete;

    bool Init(uint32_t windowId);
    // `visualId` 0: the display's default visual.
    bool InitHidden(unsigned long visualId);
    // `windowVisual` tells the window's visual when it is not the context's.
    bool MoveTo(uint32_t windowId, unsigned long* windowVisual);
    // Makes the context current on the calling thread again, or releases it
    // from the calling thread.
    bool MakeCurrent();
    bool ReleaseCurrent();
    void SwapBuffers();
    // The window's client area, {0, 0, w, h}, after the resize events
    // received so far; all 0 when the window is gone.
    Rect GetClientArea();

private:
    class OpenGlWindowImpl;
    std::unique_ptr<OpenGlWindowImpl> impl_;
};

}  // namespace videosink
