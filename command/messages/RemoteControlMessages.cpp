/*
 * Generates the remote-control messages' members; a frame sets only what the base reads, so
 * SocketPortMessage begins with port 0 and touchState 1.
 */
#include "command/messages/RemoteControlMessages.h"

namespace SDK_Control {

// The second argument must be the direct base, as the macro puts it in the constructor's
// initialiser list.
SDK_MESSAGE_DEFINE(ControlRequestMessage, SDK_Message::MessageHeader)
SDK_MESSAGE_DEFINE(SocketPortMessage, SDK_Message::ResponseMessage)
SDK_MESSAGE_DEFINE(KeyBoardTextMessage, SDK_Message::MessageHeader)
SDK_MESSAGE_DEFINE(CoordinateMessage, SDK_Message::MessageHeader)
SDK_MESSAGE_DEFINE(KeyBoardPressMessage, SDK_Message::MessageHeader)
SDK_MESSAGE_DEFINE(TouchMessage, SDK_Message::MessageHeader)
SDK_MESSAGE_DEFINE(CursorMoveMessage, SDK_Message::MessageHeader)
SDK_MESSAGE_DEFINE(VolumeControlMessage, SDK_Message::MessageHeader)
SDK_MESSAGE_DEFINE(FunctionKeyMessage, SDK_Message::MessageHeader)

}  // namespace SDK_Control
