// An OpenGL rendering context on a video window (GLX on the X11 window),
// created and made current on the calling thread, which must be the only
// thread that uses it. The window's size is followed through its resize
// events on the context's own X connection.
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
    void SwapBuffers();
    // The window's client area, {0, 0, w, h}, after the resize events
    // received so far; all 0 when the window is gone.
    Rect GetClientArea();

private:
    class OpenGlWindowImpl;
    std::unique_ptr<OpenGlWindowImpl> impl_;
};

}  // namespace videosink
