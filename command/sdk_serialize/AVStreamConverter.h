// Converter pair of cmd types 6 (AVStream) and 7 (Camera).
#pragma once

#include "command/messages/AVStreamMessages.h"
#include "command/sdk_serialize/EnvelopeCodec.h"

CMDHUB_EXPORT std::shared_ptr<DataBuffer> AVStreamMsgToEnvelope(
    const std::shared_ptr<SDK_Message::MessageHeader>& message, bool delimited);
CMDHUB_EXPORT std::shared_ptr<SDK_Message::MessageHeader> AVStreamEnvelopeToMsg(const KavroMessage& envelope);
