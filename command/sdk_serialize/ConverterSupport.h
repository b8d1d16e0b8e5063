// What every family converter is made of (internal to Cmdhub).
//
// A family writer is a switch on cmd num whose cases are WriteAs<Class>(...)
// with a lambda that fills the JSON object; a family reader is a switch whose
// cases are ReadAs<Class>(...) with a lambda that reads the keys through
// JsonRead. Both templates do the steps that every family shares: the dynamic
// cast, the styled payload that becomes the message's text, the header copied
// from the envelope, the parse, and delivery also when the payload does not
// parse.
#pragma once

#include <exception>
#include <memory>
#include <string>

#include <json/json.h>

#include "command/sdk_serialize/EnvelopeCodec.h"
#include "command/sdk_serialize/JsonRead.h"
#include "platform/log/Logger.h"

namespace cmdcodec {

// The codec's own stdout texts, flushed at once so that they are not lost in
// a buffered pipe.
void PrintUnknownCmdType(int cmdType);  // "unkonwn cmd type %d"
void PrintUnknownCmdNum(int cmdNum);    // "unkonwn cmd num: %d"
void PrintCmdTypeError(int cmdType);    // "cmd type error: %d"

// Sets the message's text to the styled JSON of root and builds its envelope.
std::shared_ptr<DataBuffer> FinishWriter(SDK_Message::MessageHeader& message, const Json::Value& root, bool delimited);

// version, cmdType, cmdNum (low 8 bits each), sequence (32-bit pattern),
// timestamp and text (the payload as received) from the envelope.
void CopyHeader(const KavroMessage& envelope, SDK_Message::MessageHeader& message);

// Writes `message` as class T: fill(const T&, Json::Value& root) adds the keys.
// An object of another class gives nothing, silently.
template <class T, class Fill>
std::shared_ptr<DataBuffer> WriteAs(const std::shared_ptr<SDK_Message::MessageHeader>& message, bool delimited,
                                    Fill fill)
{
    auto* typed = dynamic_cast<T*>(message.get());
    if (!typed)
        return {};
    Json::Value root(Json::objectValue);
    fill(static_cast<const T&>(*typed), root);
    return FinishWriter(*typed, root, delimited);
}

// Reads an envelope as class T: fill(const Json::Value& root, T&) reads the
// keys, only when the payload parses. The message is returned in every case.
template <class T, class Fill>
std::shared_ptr<SDK_Message::MessageHeader> ReadAs(const KavroMessage& envelope, Fill fill, bool keepPartial = false)
{
    auto message = std::make_shared<T>();
    CopyHeader(envelope, *message);
    Json::Value root;
    const bool parsed = JsonRead::Parse(envelope.payload(), root, keepPartial);
    if (parsed || keepPartial) {
        try {
            fill(static_cast<const Json::Value&>(root), *message);
        } catch (const std::exception& e) {
            // JsonRead never throws; this only guards a reader that indexes
            // the JSON itself. The message still goes out with what was read.
            KSLOG(2) << "payload of " << envelope.cmdtype() << "/" << envelope.cmdnum() << " not read: " << e.what();
        }
    }
    return message;
}

}  // namespace cmdcodec
