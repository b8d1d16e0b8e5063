/*
 * Builds the desktop-cast message from a frame, leaving its own fields at their defaults.
 */
#include "command/messages/DesktopCastMessages.h"

namespace SDK_DesktopCast {

DesktopCastMessage::DesktopCastMessage(const std::shared_ptr<SDK_Message::MessageFrame>& frame) : MessageHeader(frame) {}
DesktopCastMessage::~DesktopCastMessage() = default;

}  // namespace SDK_DesktopCast
