/*
 * Generates the file-share messages' members; a frame fills only the inherited header and text, so
 * files starts empty and result 0.
 */
#include "command/messages/FileShareMessages.h"

namespace SDK_FileShare {

SDK_MESSAGE_DEFINE(ClientFileShareRequest, SDK_Message::MessageHeader)
SDK_MESSAGE_DEFINE(ClientFileShareResponse, SDK_Message::MessageHeader)
SDK_MESSAGE_DEFINE(FileShareControlMessage, SDK_Message::MessageHeader)
SDK_MESSAGE_DEFINE(FileShareResultMessage, SDK_Message::MessageHeader)

}  // namespace SDK_FileShare
