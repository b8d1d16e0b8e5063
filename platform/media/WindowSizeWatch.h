// Follows the size of a native video window through its resize (configure)
// events instead of asking the X server for it on every use. The window
// belongs to another client (the toolkit's); the watch only listens, on a
// connection of the caller's (the GL context's), whose other events it leaves
// alone. Once the window is destroyed (or when it did not exist) the size is 0.
//
// Created, used and destroyed on the thread that uses the connection.
#pragma once

#include <cstdint>

#include "platform/media/X11Window.h"

namespace ks::platform {

class WindowSizeWatch {
public:
    // Starts listening and reads the current size once. The connection must
    // outlive the watch; the listening ends with it.
    WindowSizeWatch(const X11Connection& connection, uint32_t window);
    WindowSizeWatch(const WindowSizeWatch&) = delete;
    WindowSizeWatch& operator=(const WindowSizeWatch&) = delete;

    // The client area after every resize event received so far, {0, 0, w, h}.
    // Takes the events already waiting without a round trip to the server.
    ClientRect Current();

private:
    const X11Connection& connection_;
    uint32_t window_ = 0;
    bool gone_ = true;
    ClientRect rect_;
};

}  // namespace ks::platform
