// Converter pair of cmd type 14 (MultiPicture).
#pragma once

#include "command/messages/MultiPictureMessages.h"
#include "command/sdk_serialize/EnvelopeCodec.h"

// Turns a message into a shared DataBuffer, with the caller choosing delimited framing or not, and
// declares the matching reader that takes a KavroMessage.
CMDHUB_EXPORT std::shared_ptr<DataBuffer> MultiPictureMsgToEnvelope(const std::shared_ptr<SDK_Message::MessageHeader>& message,
                                                                    bool delimited);
CMDHUB_EXPORT std::shared_ptr<SDK_Message::MessageHeader> MultiPictureEnvelopeToMsg(const KavroMessage& envelope);
