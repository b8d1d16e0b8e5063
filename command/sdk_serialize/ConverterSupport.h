// What every family converter is made of (internal to Cmdhub).
//
// A family's converter pair is WriteEnvelopeFamily and ReadEnvelopeFamily over
// its family table (FieldTable.h). Both do the steps that every family
// shares: the type and num checks with their printed texts, the class test,
// the styled payload that becomes the message's text, the header copied from
// the envelope, the parse, and delivery also when the payload does not parse.
#pragma once

#include <memory>
#include <string>

#include <json/json.h>

#include "command/sdk_serialize/EnvelopeCodec.h"
#include "command/sdk_serialize/FieldTable.h"
#include "command/sdk_serialize/JsonRead.h"

namespace cmdcodec {

// The codec's own stdout texts, flushed at once so that they are not lost in
// a buffered pipe.
void PrintUnknownCmdType(int cmdType);  // "unkonwn cmd type %d" and a line end
void PrintUnknownCmdNum(int cmdNum);    // "unkonwn cmd num: %d" and a line end
void PrintCmdTypeError(int cmdType);    // "cmd type error: %d" and a line end

// Sets the message's text to the styled JSON of root and builds its envelope.
std::shared_ptr<DataBuffer> FinishWriter(SDK_Message::MessageHeader& message, const Json::Value& root, bool delimited);

// version, cmdType, cmdNum (low 8 bits each), sequence (32-bit pattern) and
// timestamp from the envelope (the readers set the text to the payload).
void CopyHeader(const KavroMessage& envelope, SDK_Message::MessageHeader& message);

// Writes `message` with the codec's envelope keys. An empty message or one of
// another class gives nothing, silently.
std::shared_ptr<DataBuffer> WriteEnvelopeAs(const MessageCodec& codec,
                                            const std::shared_ptr<SDK_Message::MessageHeader>& message,
                                            bool delimited);
// Reads an envelope as the codec's class; the keys only when the payload
// parses (or, keepPartial, whatever the parser built before a syntax error).
// The message is returned in every case.
std::shared_ptr<SDK_Message::MessageHeader> ReadEnvelopeAs(const MessageCodec& codec, const KavroMessage& envelope,
                                                           bool keepPartial = false);

// A family's converter pair.
std::shared_ptr<DataBuffer> WriteEnvelopeFamily(const Family& family,
                                                const std::shared_ptr<SDK_Message::MessageHeader>& message,
                                                bool delimited);
std::shared_ptr<SDK_Message::MessageHeader> ReadEnvelopeFamily(const Family& family, const KavroMessage& envelope);
// The same, moving the payload out of the envelope into the message's text
// (the stream decoder's envelope is reused for the next record).
std::shared_ptr<SDK_Message::MessageHeader> ReadEnvelopeFamily(const Family& family, KavroMessage&& envelope);

}  // namespace cmdcodec
