// Converter pair of cmd type 10 (WebRTC).
#pragma once

#include "command/messages/WebRTCMessages.h"
#include "command/sdk_serialize/EnvelopeCodec.h"

// Converts between a shared message and wire form: one function yields a byte buffer, with framing
// chosen by `delimited`, the other takes a parsed envelope.
CMDHUB_EXPORT std::shared_ptr<DataBuffer> WebRTCMsgToEnvelope(const std::shared_ptr<SDK_Message::MessageHeader>& message,
                                                              bool delimited);
CMDHUB_EXPORT std::shared_ptr<SDK_Message::MessageHeader> WebRTCEnvelopeToMsg(const KavroMessage& envelope);
