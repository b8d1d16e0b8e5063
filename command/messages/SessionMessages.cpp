/*
 * Defines the session messages, nearly all through the shared macro. A frame supplies header and
 * log text, while each class's own fields keep their initialisers: supportKeyboard starts true,
 * and FlexibleMessage's payload stays empty although the frame's bytes are in text.
 */
#include "command/messages/SessionMessages.h"

namespace SDK_Session {

SDK_MESSAGE_DEFINE(ConnectRequestMessage, SDK_Message::MessageHeader)
SDK_MESSAGE_DEFINE(ConnectResponseMessage, SDK_Message::ResponseMessage)
SDK_MESSAGE_DEFINE(FullScreenMessage, SDK_Message::MessageHeader)
SDK_MESSAGE_DEFINE(DisplayCountMessage, SDK_Message::MessageHeader)
SDK_MESSAGE_DEFINE(ScreenLockMessage, SDK_Message::MessageHeader)
SDK_MESSAGE_DEFINE(UndefinedMessage, SDK_Message::MessageHeader)
SDK_MESSAGE_DEFINE(ControlGrantMessage, SDK_Message::MessageHeader)
SDK_MESSAGE_DEFINE(DeviceRequestMessage, SDK_Message::MessageHeader)
SDK_MESSAGE_DEFINE(MouseStateMessage, SDK_Message::MessageHeader)
SDK_MESSAGE_DEFINE(LockModeChangeMessage, SDK_Message::MessageHeader)
SDK_MESSAGE_DEFINE(FlexibleMessage, SDK_Message::MessageHeader)
SDK_MESSAGE_DEFINE(ModifyNameMessage, SDK_Message::MessageHeader)

// Unlike the default constructor, a report built from a legacy frame starts
// out connected.
DeviceReportMessage::DeviceReportMessage() = default;
// The initialiser here overrides the member's default of false, which the macro's constructor
// could not do. info stays empty, so the device must be filled in separately.
DeviceReportMessage::DeviceReportMessage(const std::shared_ptr<SDK_Message::MessageFrame>& frame)
    : SDK_Message::MessageHeader(frame), connected(true)
{
}
// Copies take connected from the source, so the copy of a frame-built report stays true.
DeviceReportMessage::DeviceReportMessage(const DeviceReportMessage&) = default;
DeviceReportMessage& DeviceReportMessage::operator=(const DeviceReportMessage&) = default;
DeviceReportMessage::~DeviceReportMessage() = default;

}  // namespace SDK_Session
