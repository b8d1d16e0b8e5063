/*
 * Builds document-transfer messages from a legacy frame through MessageHeader alone: the JSON is
 * not parsed, so uri stays empty and state stays -1.
 */
#include "command/messages/DocFileMessages.h"

namespace SDK_DocFile {

DLRequestMessage::DLRequestMessage(const std::shared_ptr<SDK_Message::MessageFrame>& frame) : MessageHeader(frame) {}
DLRequestMessage::~DLRequestMessage() = default;

DLFileTransferMessage::DLFileTransferMessage(const std::shared_ptr<SDK_Message::MessageFrame>& frame) : MessageHeader(frame) {}
DLFileTransferMessage::~DLFileTransferMessage() = default;

}  // namespace SDK_DocFile
