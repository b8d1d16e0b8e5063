/*
 * Turns one mouse event on the picture into a message for the sender and sends it. SendMouseEvent
 * runs the steps in order: map the point, build the message, pass its bytes to UDPClientManager. A
 * step that yields nothing ends the chain with 0. No state is kept between events.
 */
#include "projection/TouchBack.h"

#include "command/sdk_serialize/ProtocolManager.h"
#include "projection/UDPClientManager.h"

namespace TouchBack {

// Scales linearly from the area to the sender's range: with x = 100 and width = 800, px = 500
// gives 400 * 65535 / 800 = 32767.5. On false the outputs are left unwritten.
bool MapToSender(const Area& area, double px, double py, double* x, double* y)
{
    // Also keeps the divisions below from dividing by zero.
    if (area.width <= 0 || area.height <= 0)
        return false;
    // Summed as double, so a large x plus width can't overflow int.
    const double right = double(area.x) + area.width;
    const double bottom = double(area.y) + area.height;
    if (px < area.x || px > right || py < area.y || py > bottom)
        return false;
    *x = (px - area.x) * kSenderRange / area.width;
    *y = (py - area.y) * kSenderRange / area.height;
    return true;
}

std::shared_ptr<DataBuffer> BuildMouseDatagram(MouseAction action, MouseButton button, double x, double y)
{
    // The sender reads "timestamp" as a constant marker, not as a time.
    constexpr int kSequence = 0;
    constexpr int kTimestampField = 1000;
    constexpr int kEnable = 1;
    switch (action) {
    case MouseAction::Press:
        if (button == MouseButton::Left)
            return ProtocolManager::RemoteControlMouseLeftBtnPress(kSequence, kTimestampField, kEnable, x, y);
        if (button == MouseButton::Right)
            return ProtocolManager::RemoteControlMouseRightBtnPress(kSequence, kTimestampField, kEnable, x, y);
        return nullptr;
    case MouseAction::Release:
        if (button == MouseButton::Left)
            return ProtocolManager::RemoteControlMouseLeftBtnRelease(kSequence, kTimestampField, kEnable, x, y);
        if (button == MouseButton::Right)
            return ProtocolManager::RemoteControlMouseRightBtnRelease(kSequence, kTimestampField, kEnable, x, y);
        return nullptr;
    case MouseAction::DoubleClick:
        if (button == MouseButton::Left)
            return ProtocolManager::RemoteControlMouseLeftBtnDClick(kSequence, kTimestampField, kEnable, x, y);
        return nullptr;
    // Moves and wheel events go out whatever the button is.
    case MouseAction::Move:
        return ProtocolManager::RemoteControlMouseMoveRequest(kSequence, kTimestampField, kEnable, x, y);
    case MouseAction::Wheel:
        // Position only: the message carries no wheel delta.
        return ProtocolManager::RemoteControlMouseWheelRequest(kSequence, kTimestampField, kEnable, x, y);
    }
    return nullptr;
}

int SendMouseEvent(const std::string& uuid, const Area& area, MouseAction action, MouseButton button, double px,
                   double py)
{
    double x = 0;
    double y = 0;
    if (!MapToSender(area, px, py, &x, &y))
        return 0;
    // Held until SendData returns, because only the raw pointer and length are passed on.
    const std::shared_ptr<DataBuffer> datagram = BuildMouseDatagram(action, button, x, y);
    if (!datagram || datagram->length <= 0)
        return 0;
    return UDPClientManager::GetInstance()->SendData(uuid, datagram->data, datagram->length);
}

}  // namespace TouchBack
