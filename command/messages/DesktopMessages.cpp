/*
 * Defines the members that SDK_MESSAGE_OPERATIONS declares in the desktop-sharing messages; each
 * line repeats the base of its class, which is ResponseMessage for RDResponseMessage alone.
 */
#include "command/messages/DesktopMessages.h"

namespace SDK_Desktop {

SDK_MESSAGE_DEFINE(RDRequestMessage, SDK_Message::MessageHeader)
SDK_MESSAGE_DEFINE(RDResponseMessage, SDK_Message::ResponseMessage)
SDK_MESSAGE_DEFINE(CastStartMessage, SDK_Message::MessageHeader)
SDK_MESSAGE_DEFINE(MarkStateMessage, SDK_Message::MessageHeader)
SDK_MESSAGE_DEFINE(MarkModeMessage, SDK_Message::MessageHeader)
SDK_MESSAGE_DEFINE(ScreenGroupStartDeskTopSyncMessage, SDK_Message::MessageHeader)
SDK_MESSAGE_DEFINE(ScreenGroupNotifyStartMessage, SDK_Message::MessageHeader)

}  // namespace SDK_Desktop
