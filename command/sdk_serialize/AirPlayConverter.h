// Converter pair of cmd type 5 (AirPlay).
#pragma once

#include "command/messages/AirPlayMessages.h"
#include "command/sdk_serialize/EnvelopeCodec.h"

// Gives an empty pointer for an empty message or one whose class does not fit its cmd num.
CMDHUB_EXPORT std::shared_ptr<DataBuffer> AirPlayMsgToEnvelope(const std::shared_ptr<SDK_Message::MessageHeader>& message,
                                                               bool delimited);
// The envelope itself is left unchanged.
CMDHUB_EXPORT std::shared_ptr<SDK_Message::MessageHeader> AirPlayEnvelopeToMsg(const KavroMessage& envelope);
