// Converter pair of cmd type 8 (AVFile).
#pragma once

#include "command/messages/AVFileMessages.h"
#include "command/sdk_serialize/EnvelopeCodec.h"

// With delimited set, the envelope is preceded by the length that DifferentProtocol needs to split
// a stream into records.
CMDHUB_EXPORT std::shared_ptr<DataBuffer> AVFileMsgToEnvelope(const std::shared_ptr<SDK_Message::MessageHeader>& message,
                                                              bool delimited);
// May return an empty pointer, so test the result first.
CMDHUB_EXPORT std::shared_ptr<SDK_Message::MessageHeader> AVFileEnvelopeToMsg(const KavroMessage& envelope);
