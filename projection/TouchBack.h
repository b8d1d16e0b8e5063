// Mouse input on a sender's window, turned into the sender's coordinates and
// sent back to it while touch mode is on.
//
// The projection window calls SendTouchEvent from its event filter (GUI
// thread) with the position in the video frame's coordinates and the render
// area the video sink last reported.
#pragma once

#include <memory>
#include <string>

#include "command/messages/DataBuffer.h"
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

// The remote-control mouse message for one event at (x, y) in the sender's
// range, as one bare envelope (sequence 0, timestamp field 1000, enabled).
// Empty for what is not sent: other buttons, a right double click, a
// press or release without a button.
VIEWDECK_EXPORT std::shared_ptr<DataBuffer> BuildMouseDatagram(MouseAction action, MouseButton button, double x,
                                                               double y);

// Maps the event, builds its datagram and sends it to the sender of `uuid`
// through UDPClientManager. The result of sendto, or 0 when nothing went
// out (outside the picture, not a sent event, no client for the uuid).
VIEWDECK_EXPORT int SendMouseEvent(const std::string& uuid, const Area& area, MouseAction action,
                                   MouseButton button, double px, double py);

}  // namespace TouchBack
