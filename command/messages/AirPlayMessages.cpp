/*
 * Builds the AirPlay messages by passing the frame to their base class; their own fields keep the
 * declared defaults until other code sets them.
 */
#include "command/messages/AirPlayMessages.h"

namespace SDK_AirPlay {

BonjourRequestMessage::BonjourRequestMessage(const std::shared_ptr<SDK_Message::MessageFrame>& frame)
    : MessageHeader(frame)
{
}
BonjourRequestMessage::~BonjourRequestMessage() = default;

// Goes through ResponseMessage, not straight to MessageHeader, because this class answers a
// request.
BonjourResponseMessage::BonjourResponseMessage(const std::shared_ptr<SDK_Message::MessageFrame>& frame)
    : ResponseMessage(frame)
{
}
BonjourResponseMessage::~BonjourResponseMessage() = default;

ConnectStateMessage::ConnectStateMessage(const std::shared_ptr<SDK_Message::MessageFrame>& frame)
    : MessageHeader(frame)
{
}
ConnectStateMessage::~ConnectStateMessage() = default;

}  // namespace SDK_AirPlay
