// Converter pair of cmd type 12 (DesktopCast).
#pragma once

#include "command/messages/DesktopCastMessages.h"
#include "command/sdk_serialize/EnvelopeCodec.h"

// The message's cmdNum must be set before the call, since it selects the codec.
CMDHUB_EXPORT std::shared_ptr<DataBuffer> DesktopCastMsgToEnvelope(const std::shared_ptr<SDK_Message::MessageHeader>& message,
                                                                   bool delimited);
// The result is a DesktopCastMessage behind a base pointer.
CMDHUB_EXPORT std::shared_ptr<SDK_Message::MessageHeader> DesktopCastEnvelopeToMsg(const KavroMessage& envelope);
