// Converter pair of cmd type 4 (Desktop).
#pragma once

#include "command/messages/DesktopMessages.h"
#include "command/sdk_serialize/EnvelopeCodec.h"

// An empty result means that nothing was encoded, so check it before sending.
CMDHUB_EXPORT std::shared_ptr<DataBuffer> DesktopMsgToEnvelope(const std::shared_ptr<SDK_Message::MessageHeader>& message,
                                                               bool delimited);
// Cast to the concrete class according to cmdNum; header-only numbers have no fields to read.
CMDHUB_EXPORT std::shared_ptr<SDK_Message::MessageHeader> DesktopEnvelopeToMsg(const KavroMessage& envelope);
