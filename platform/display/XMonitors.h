// The monitors of an X display as XRandR 1.5 lists them (the lit ones, in the
// server's order), with what the callers need of each monitor's first output:
// its physical size, its rotation and its mode.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ks::platform {

class XDisplay;

struct XMonitor {
    std::string name;  // the monitor's atom name ("screen", "HDMI-1")
    int32_t x = 0;     // place and size on the desktop, in pixels
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;
    bool primary = false;
    // Millimetres of the first output; an output without a size of its own
    // (a virtual screen) has the screen's.
    unsigned long mmWidth = 0;
    unsigned long mmHeight = 0;
    // Quarter turns of the first output's CRTC (0 to 3) and its mode's size;
    // modeWidth and modeHeight stay 0 when the output has no CRTC or mode.
    uint32_t orientation = 0;
    int32_t modeWidth = 0;
    int32_t modeHeight = 0;
};

// Under display.mutex() when the connection is shared. Nothing when the
// display has no XRandR 1.5; an empty list when it lists no monitor.
std::optional<std::vector<XMonitor>> ListMonitors(XDisplay& display);

// The size of the display's root window; {0, 0} when it cannot be read.
struct XSize {
    int32_t width = 0;
    int32_t height = 0;
};
XSize RootSize(XDisplay& display);

}  // namespace ks::platform
