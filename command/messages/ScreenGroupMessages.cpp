/*
 * Generates the screen-group messages' members; built from a frame, both the hidden and the hiding
 * resultType start at 0, with the payload unparsed.
 */
#include "command/messages/ScreenGroupMessages.h"

namespace SDK_ScreenGroup {

SDK_MESSAGE_DEFINE(SGCloseShareRequestMessage, SDK_Message::MessageHeader)
SDK_MESSAGE_DEFINE(SGStartShareResponseMessage, SDK_Message::ResponseMessage)
SDK_MESSAGE_DEFINE(SGCloseShareResponseMessage, SDK_Message::ResponseMessage)
SDK_MESSAGE_DEFINE(SGStartRemoteRequestMessage, SDK_Message::MessageHeader)

}  // namespace SDK_ScreenGroup
