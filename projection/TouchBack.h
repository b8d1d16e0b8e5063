// Mouse input on a sender's window, turned into the sender's coordinates and
// sent back to it while touch mode is on.
//
// The projection window calls SendTouchEvent from its event filter (GUI
// thread) with the position in the video frame's coordinates and the render
// area the video sink last reported.
#pragma once

#include <string>

#include "viewdeck_export.h"

namespace TouchBack {

// Where the picture is drawn inside the video frame.
struct Area {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

enum class MouseAction { Press, Release, DoubleClick, Move, Wheel };
enum class MouseButton { None, Left, Right, Other };

// The sender's range for both axes: 0 to 65535 over the picture.
constexpr double kSenderRange = 65535.0;

// (px, py) as 0 to 65535 over the area, edges included, not rounded. False
// for a position outside the area or an area without width or height.
VIEWDECK_EXPORT bool MapToSender(const Area& area, double px, double py, double* x, double* y);

}  // namespace TouchBack
