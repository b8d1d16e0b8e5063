// Follows the size of a native video window through its resize (configure)
// events instead of asking the X server on every use: the window belongs to
// another connection (the toolkit's), so this one only listens.
//
// Created, used and destroyed on one thread, with a connection of its own.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/media/X11Window.h"

namespace ks::platform {

class WindowSizeWatch {
public:
    // Starts listening and reads the current size once.
    explicit WindowSizeWatch(uint32_t window);
    ~WindowSizeWatch();
    WindowSizeWatch(const WindowSizeWatch&) = delete;
    WindowSizeWatch& operator=(const WindowSizeWatch&) = delete;

    // The client area after every resize event received so far, {0, 0, w, h};
    // all 0 once the window is destroyed or when it never existed. Takes the
    // events already waiting without a round trip to the server.
    ClientRect Current();

private:
    std::unique_ptr<X11Connection> connection_;
    uint32_t window_ = 0;
    ClientRect rect_;
};

}  // namespace ks::platform
