/*
 * Defines the members that SDK_MESSAGE_OPERATIONS declares in the screen and camera message
 * classes, one macro line for each class.
 */
#include "command/messages/AVStreamMessages.h"

namespace SDK_AVStream {

// The second argument has to name the base from the class declaration: ResponseMessage for
// MediaPortMessage and TouchbackPortMessage, MessageHeader for the others.
SDK_MESSAGE_DEFINE(DisplayModeMessage, SDK_Message::MessageHeader)
SDK_MESSAGE_DEFINE(DisplayDirectionMessage, SDK_Message::MessageHeader)
SDK_MESSAGE_DEFINE(TouchRequestMessage, SDK_Message::MessageHeader)
SDK_MESSAGE_DEFINE(RatioRequestMessage, SDK_Message::MessageHeader)
SDK_MESSAGE_DEFINE(PptStatusMessage, SDK_Message::MessageHeader)
SDK_MESSAGE_DEFINE(PreviewDisplayModeMessage, SDK_Message::MessageHeader)
SDK_MESSAGE_DEFINE(ViewClientMessage, SDK_Message::MessageHeader)
SDK_MESSAGE_DEFINE(MediaPortMessage, SDK_Message::ResponseMessage)
SDK_MESSAGE_DEFINE(DisplaySizeMessage, SDK_Message::MessageHeader)
SDK_MESSAGE_DEFINE(TouchbackPortMessage, SDK_Message::ResponseMessage)
SDK_MESSAGE_DEFINE(PptOperateMessage, SDK_Message::MessageHeader)

}  // namespace SDK_AVStream
