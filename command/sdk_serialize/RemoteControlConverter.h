// Converter pair of cmd type 3 (RemoteControl).
#pragma once

#include "command/messages/RemoteControlMessages.h"
#include "command/sdk_serialize/EnvelopeCodec.h"

// The table gives number 30, key presses, no write direction.
CMDHUB_EXPORT std::shared_ptr<DataBuffer> RemoteControlMsgToEnvelope(
    const std::shared_ptr<SDK_Message::MessageHeader>& message, bool delimited);
// Numbers 21 to 29 share one class, CoordinateMessage.
CMDHUB_EXPORT std::shared_ptr<SDK_Message::MessageHeader> RemoteControlEnvelopeToMsg(const KavroMessage& envelope);
