// The envelope codec's building blocks: the signatures of a family's converter
// pair, BuildEnvelope, and the converters that several families share
// (header-only messages and the three response bases).
//
// Every converter runs on the caller's thread and keeps no state. Writers
// replace the message's text with the styled JSON payload they wrote.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

// The generated envelope class is exported from Cmdhub like the rest of its
// interface (see command/CMakeLists.txt).
#pragma GCC visibility push(default)
#include "proto/KavroMessage.pb.h"
#pragma GCC visibility pop
#include "cmdhub_export.h"
#include "command/messages/DataBuffer.h"
#include "command/messages/MessageHeader.h"

using KavroMessage = com::kavro::libshareprotocol::proto::KavroMessage;

// A family writer: message and framing flag to bytes, empty when nothing was written.
using MsgToEnvelopeFn = std::shared_ptr<DataBuffer> (*)(const std::shared_ptr<SDK_Message::MessageHeader>&, bool);
// A family reader: parsed envelope to message, empty when nothing was read.
using EnvelopeToMsgFn = std::shared_ptr<SDK_Message::MessageHeader> (*)(const KavroMessage&);

// The serialised envelope (version 69, the other fields as given), preceded by
// its length as a varint when delimited.
CMDHUB_EXPORT std::shared_ptr<DataBuffer> BuildEnvelope(int cmdType, int cmdNum, uint32_t sequence, int64_t timestamp,
                                                        const std::string& payload, bool delimited);

// Header-only messages: payload {"timestamp": the header's 64-bit timestamp}.
// The reader takes timestamp from that key when the payload parses (0 when the
// key is missing) and from the envelope otherwise.
CMDHUB_EXPORT std::shared_ptr<DataBuffer> MessageHeaderToEnvelope(
    const std::shared_ptr<SDK_Message::MessageHeader>& message, bool delimited);
CMDHUB_EXPORT std::shared_ptr<SDK_Message::MessageHeader> EnvelopeToMessageHeader(const KavroMessage& envelope);

// {"resultType", "failReason"}
CMDHUB_EXPORT std::shared_ptr<DataBuffer> ResponseMessageToEnvelope(
    const std::shared_ptr<SDK_Message::MessageHeader>& message, bool delimited);
CMDHUB_EXPORT std::shared_ptr<SDK_Message::MessageHeader> EnvelopeToResponseMessage(const KavroMessage& envelope);

// {"type"}
CMDHUB_EXPORT std::shared_ptr<DataBuffer> CloseResponseMessageToEnvelope(
    const std::shared_ptr<SDK_Message::MessageHeader>& message, bool delimited);
CMDHUB_EXPORT std::shared_ptr<SDK_Message::MessageHeader> EnvelopeToCloseResponseMessage(const KavroMessage& envelope);

// {"lcxServerIp", "lcxServerPort"}
CMDHUB_EXPORT std::shared_ptr<DataBuffer> LcxServerResponseMessageToEnvelope(
    const std::shared_ptr<SDK_Message::MessageHeader>& message, bool delimited);
CMDHUB_EXPORT std::shared_ptr<SDK_Message::MessageHeader> EnvelopeToLcxServerResponseMessage(
    const KavroMessage& envelope);
