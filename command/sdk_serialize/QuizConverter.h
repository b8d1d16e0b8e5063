// Converter pair of cmd type 13 (Quiz).
#pragma once

#include "command/messages/QuizMessages.h"
#include "command/sdk_serialize/EnvelopeCodec.h"

// The message must be of the class listed for its number, such as ResultSubmitMessage for 5.
CMDHUB_EXPORT std::shared_ptr<DataBuffer> QuizMsgToEnvelope(const std::shared_ptr<SDK_Message::MessageHeader>& message,
                                                            bool delimited);
// Number 107 yields a StuSelectResultMessage.
CMDHUB_EXPORT std::shared_ptr<SDK_Message::MessageHeader> QuizEnvelopeToMsg(const KavroMessage& envelope);
