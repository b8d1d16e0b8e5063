// Reads single pixels of an X window over one display connection kept open
// for the probe's life, so that polling the screen costs one round trip per
// read rather than a connection each time. Kept apart from Qt's headers:
// Xlib's macros (Bool, Status, None) clash with them. GUI thread only.
#pragma once

#include <cstdint>

struct _XDisplay;

class ScreenProbe {
public:
    // Opens DISPLAY; Pixel answers all bits set when it could not.
    ScreenProbe();
    ~ScreenProbe();
    ScreenProbe(const ScreenProbe&) = delete;
    ScreenProbe& operator=(const ScreenProbe&) = delete;

    // The pixel at (x, y) of the window as 0xRRGGBB; all bits set when it
    // cannot be read (no display, window unmapped or smaller).
    uint32_t Pixel(unsigned long window, int x, int y);

private:
    _XDisplay* m_display = nullptr;
};
