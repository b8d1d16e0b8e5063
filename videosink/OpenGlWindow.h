// An OpenGL rendering context on a video window (GLX on the X11 window),
// created and made current on the calling thread, which must be the only
// thread that uses it.
#pragma once

#include <cstdint>
#include <memory>

namespace videosink {

class OpenGlWindow {
public:
    OpenGlWindow();
    ~OpenGlWindow();
    OpenGlWindow(const OpenGlWindow&) = delete;
    OpenGlWindow& operator=(const OpenGlWindow&) = delete;

    bool Init(uint32_t windowId);
    void SwapBuffers();

private:
    class OpenGlWindowImpl;
    std::unique_ptr<OpenGlWindowImpl> impl_;
};

}  // namespace videosink
