// Converter pair of cmd type 20 (FileShare). Requests (1) are only read and
// responses (101) only written.
#pragma once

#include "command/messages/FileShareMessages.h"
#include "command/sdk_serialize/EnvelopeCodec.h"

CMDHUB_EXPORT std::shared_ptr<DataBuffer> FileShareMsgToEnvelope(
    const std::shared_ptr<SDK_Message::MessageHeader>& message, bool delimited);
CMDHUB_EXPORT std::shared_ptr<SDK_Message::MessageHeader> FileShareEnvelopeToMsg(const KavroMessage& envelope);
