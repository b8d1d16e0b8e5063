// Converter pair of cmd type 11 (DocFile).
#pragma once

#include "command/messages/DocFileMessages.h"
#include "command/sdk_serialize/EnvelopeCodec.h"

// The cmd num, not the message's class, selects the field table; a message whose class does not
// fit that table yields an empty pointer.
CMDHUB_EXPORT std::shared_ptr<DataBuffer> DocFileMsgToEnvelope(const std::shared_ptr<SDK_Message::MessageHeader>& message,
                                                               bool delimited);
CMDHUB_EXPORT std::shared_ptr<SDK_Message::MessageHeader> DocFileEnvelopeToMsg(const KavroMessage& envelope);
