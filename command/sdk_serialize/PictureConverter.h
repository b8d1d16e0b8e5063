// Converter pair of cmd type 9 (Picture).
#pragma once

#include "command/messages/PictureMessages.h"
#include "command/sdk_serialize/EnvelopeCodec.h"

// Converts Picture messages to buffers and back, both directions using the single kPictureFamily
// table so that numbers and fields stay in step.
CMDHUB_EXPORT std::shared_ptr<DataBuffer> PictureMsgToEnvelope(const std::shared_ptr<SDK_Message::MessageHeader>& message,
                                                               bool delimited);
CMDHUB_EXPORT std::shared_ptr<SDK_Message::MessageHeader> PictureEnvelopeToMsg(const KavroMessage& envelope);
