// Converter pair of cmd type 19 (ScreenGroup).
#pragma once

#include "command/messages/ScreenGroupMessages.h"
#include "command/sdk_serialize/EnvelopeCodec.h"

// The message's class must be the one listed for its number.
CMDHUB_EXPORT std::shared_ptr<DataBuffer> ScreenGroupMsgToEnvelope(
    const std::shared_ptr<SDK_Message::MessageHeader>& message, bool delimited);
// Number 103 yields an SGStartRemoteRequestMessage.
CMDHUB_EXPORT std::shared_ptr<SDK_Message::MessageHeader> ScreenGroupEnvelopeToMsg(const KavroMessage& envelope);
