/*
 * Turns messages into serialised KavroMessage envelopes and parsed envelopes back into messages,
 * driven by constant family and field tables. Writing checks the cmd type, finds the entry for the
 * cmd num, lets its codec fill a JSON object and passes the styled text to BuildEnvelope. Reading
 * makes the same two lookups, then creates the class, copies the header and reads the fields from
 * the payload. The named converters at the end skip the lookups and apply one shared codec
 * directly.
 */
#include "command/sdk_serialize/EnvelopeCodec.h"

#include <climits>
#include <cstdio>
#include <cstring>

#include <google/protobuf/io/coded_stream.h>

#include "command/sdk_serialize/ConverterSupport.h"
#include "command/transport/PeerLog.h"
#include "platform/log/Logger.h"

namespace cmdcodec {

// The codec's lines end with a line end: a peer that sends hundreds of
// unknown or misplaced envelopes would otherwise make one line of the whole
// output.
void PrintUnknownCmdType(int cmdType)
{
    std::printf("unkonwn cmd type %d\n", cmdType);
    // A stdout that goes to a pipe or file is block buffered, so without the flush the line could
    // appear much later.
    std::fflush(stdout);
}

void PrintUnknownCmdNum(int cmdNum)
{
    std::printf("unkonwn cmd num: %d\n", cmdNum);
    std::fflush(stdout);
}

void PrintCmdTypeError(int cmdType)
{
    std::printf("cmd type error: %d\n", cmdType);
    std::fflush(stdout);
}

std::shared_ptr<DataBuffer> FinishWriter(SDK_Message::MessageHeader& message, const Json::Value& root, bool delimited)
{
    std::string payload = root.toStyledString();
    auto bytes = BuildEnvelope(message.cmdType, message.cmdNum, message.sequence, message.timestamp, payload, delimited);
    // BuildEnvelope has copied the payload by now, so the string can be moved. On failure the
    // message keeps its old text.
    if (bytes)
        message.text = std::move(payload);
    return bytes;
}

// Version, type and num are narrowed to char, so a cmd num of 257 would arrive as 1. ReadFamily
// therefore does its lookups on the envelope's own wide values, not on the message.
void CopyHeader(const KavroMessage& envelope, SDK_Message::MessageHeader& message)
{
    message.version = static_cast<char>(envelope.version());
    message.cmdType = static_cast<char>(envelope.cmdtype());
    message.cmdNum = static_cast<char>(envelope.cmdnum());
    message.sequence = static_cast<uint32_t>(envelope.sequence());
    message.timestamp = envelope.timestamp();
}

std::shared_ptr<DataBuffer> WriteEnvelopeAs(const MessageCodec& codec,
                                            const std::shared_ptr<SDK_Message::MessageHeader>& message,
                                            bool delimited)
{
    // Has to precede write, which casts without a check. kHeaderOnly accepts every class, so with
    // it a message of any class is written as its timestamp alone.
    if (!message || !codec.accepts(*message))
        return {};
    Json::Value root(Json::objectValue);
    codec.write(*message, root, Codec::Envelope);
    return FinishWriter(*message, root, delimited);
}

namespace {

// The header from the envelope, the payload as the text, the keys from the
// parsed text.
std::shared_ptr<SDK_Message::MessageHeader> ReadAs(const MessageCodec& codec, const KavroMessage& envelope,
                                                   std::string payload, bool keepPartial)
{
    auto message = codec.make();
    // Must run before codec.read: the header-only codec then replaces the envelope's timestamp
    // with the payload's.
    CopyHeader(envelope, *message);
    message->text = std::move(payload);
    Json::Value root;
    const bool parsed = JsonRead::Parse(message->text, root, keepPartial);
    // A payload that fails to parse still produces a message, with its header and raw text set and
    // its fields at the class defaults. With keepPartial the fields are read even then, and keys
    // the parser did not reach read as missing.
    if (parsed || keepPartial) {
        try {
            codec.read(root, *message, Codec::Envelope);
        } catch (const std::exception& e) {
            // JsonRead never throws; this only guards a kind that would. The
            // message still goes out with what was read.
            KSLOG_PEER(2) << "payload of " << envelope.cmdtype() << "/" << envelope.cmdnum()
                          << " not read: " << e.what();
        }
    }
    return message;
}

std::string Payload(const KavroMessage& envelope) { return envelope.payload(); }
// Takes the payload string alone; the header fields stay intact, so ReadAs can still copy them
// from the same envelope.
std::string Payload(KavroMessage&& envelope) { return std::move(*envelope.mutable_payload()); }

// Envelope: const KavroMessage& (the payload is copied) or KavroMessage&&
// (moved).
template <class Envelope>
std::shared_ptr<SDK_Message::MessageHeader> ReadFamily(const Family& family, Envelope&& envelope)
{
    const int type = envelope.cmdtype();
    if (!family.HasType(type)) {
        if (!family.silentReader)
            PrintCmdTypeError(type);
        return {};
    }
    // Settled before the num lookup, because a ping num needs no entry in the table and Find could
    // return null for it.
    if (type == family.pingType)
        return ReadAs(kHeaderOnly, envelope, Payload(std::forward<Envelope>(envelope)), false);
    const MessageEntry* entry = family.Find(envelope.cmdnum(), kRead, Codec::Envelope);
    if (!entry) {
        if (!family.silentReader)
            PrintUnknownCmdNum(envelope.cmdnum());
        return {};
    }
    return ReadAs(*entry->codec, envelope, Payload(std::forward<Envelope>(envelope)), entry->keepPartial);
}

}  // namespace

// Compares neither cmd type nor cmd num with the codec, so the caller must have chosen the right
// one. The payload is copied, as the envelope is const.
std::shared_ptr<SDK_Message::MessageHeader> ReadEnvelopeAs(const MessageCodec& codec, const KavroMessage& envelope,
                                                           bool keepPartial)
{
    return ReadAs(codec, envelope, envelope.payload(), keepPartial);
}

std::shared_ptr<DataBuffer> WriteEnvelopeFamily(const Family& family,
                                                const std::shared_ptr<SDK_Message::MessageHeader>& message,
                                                bool delimited)
{
    if (!message)
        return {};
    const int type = message->cmdType;
    // silentReader has no effect here: a mismatch on the writing side is printed for every family.
    if (!family.HasType(type)) {
        PrintCmdTypeError(type);
        return {};
    }
    if (type == family.pingType)
        return WriteEnvelopeAs(kHeaderOnly, message, delimited);
    // A num whose entry is read-only is not found in this direction and is reported like an
    // unknown one.
    const MessageEntry* entry = family.Find(message->cmdNum, kWrite, Codec::Envelope);
    if (!entry) {
        PrintUnknownCmdNum(message->cmdNum);
        return {};
    }
    return WriteEnvelopeAs(*entry->codec, message, delimited);
}

std::shared_ptr<SDK_Message::MessageHeader> ReadEnvelopeFamily(const Family& family, const KavroMessage& envelope)
{
    return ReadFamily(family, envelope);
}

// Once an entry is found the envelope's payload has been moved into the message, so the caller
// must not use it again.
std::shared_ptr<SDK_Message::MessageHeader> ReadEnvelopeFamily(const Family& family, KavroMessage&& envelope)
{
    // The named parameter is an lvalue; without std::move the copying form of Payload would be
    // chosen.
    return ReadFamily(family, std::move(envelope));
}

}  // namespace cmdcodec

using namespace cmdcodec;

std::shared_ptr<DataBuffer> BuildEnvelope(int cmdType, int cmdNum, uint32_t sequence, int64_t timestamp,
                                          const std::string& payload, bool delimited)
{
    KavroMessage envelope;
    envelope.set_version(69);
    envelope.set_cmdtype(cmdType);
    envelope.set_cmdnum(cmdNum);
    // The cast keeps the bit pattern: sequence 4294967295 travels as -1, and CopyHeader casts it
    // back to 4294967295.
    envelope.set_sequence(static_cast<int32_t>(sequence));
    envelope.set_timestamp(timestamp);
    envelope.set_payload(payload);

    const size_t body = envelope.ByteSizeLong();
    // Leaves room for the longest prefix, so that total below still fits a signed 32-bit length.
    // The limit is the same for bare envelopes.
    if (body > static_cast<size_t>(INT32_MAX - 5))
        return {};
    // A varint carries 7 bits per byte, so 32 bits need at most 5 bytes. A body of 300 bytes gets
    // the 2-byte prefix AC 02, which makes total 302.
    uint8_t prefix[5];
    size_t prefixLength = 0;
    if (delimited) {
        uint8_t* end = google::protobuf::io::CodedOutputStream::WriteVarint32ToArray(static_cast<uint32_t>(body), prefix);
        prefixLength = static_cast<size_t>(end - prefix);
    }
    const auto total = static_cast<int32_t>(prefixLength + body);
    auto buffer = std::make_shared<DataBuffer>(total);
    if (prefixLength)
        std::memcpy(buffer->data, prefix, prefixLength);
    // The body is written straight behind the prefix, at offset 0 when there is none; if this
    // fails the half-filled buffer is discarded.
    if (!envelope.SerializeToArray(buffer->data + prefixLength, static_cast<int>(body)))
        return {};
    buffer->length = total;
    return buffer;
}

std::shared_ptr<DataBuffer> MessageHeaderToEnvelope(const std::shared_ptr<SDK_Message::MessageHeader>& message,
                                                    bool delimited)
{
    return WriteEnvelopeAs(kHeaderOnly, message, delimited);
}

std::shared_ptr<SDK_Message::MessageHeader> EnvelopeToMessageHeader(const KavroMessage& envelope)
{
    return ReadEnvelopeAs(kHeaderOnly, envelope);
}

// Classes derived from ResponseMessage are accepted too, but just the two base fields reach the
// payload.
std::shared_ptr<DataBuffer> ResponseMessageToEnvelope(const std::shared_ptr<SDK_Message::MessageHeader>& message,
                                                      bool delimited)
{
    return WriteEnvelopeAs(kResponse, message, delimited);
}

std::shared_ptr<SDK_Message::MessageHeader> EnvelopeToResponseMessage(const KavroMessage& envelope)
{
    return ReadEnvelopeAs(kResponse, envelope);
}

std::shared_ptr<DataBuffer> CloseResponseMessageToEnvelope(const std::shared_ptr<SDK_Message::MessageHeader>& message,
                                                           bool delimited)
{
    return WriteEnvelopeAs(kCloseResponse, message, delimited);
}

// The result is a plain CloseResponseMessage whatever cmd type and num the envelope names, so a
// cast to a derived class would fail.
std::shared_ptr<SDK_Message::MessageHeader> EnvelopeToCloseResponseMessage(const KavroMessage& envelope)
{
    return ReadEnvelopeAs(kCloseResponse, envelope);
}

std::shared_ptr<DataBuffer> LcxServerResponseMessageToEnvelope(
    const std::shared_ptr<SDK_Message::MessageHeader>& message, bool delimited)
{
    return WriteEnvelopeAs(kLcxServerResponse, message, delimited);
}

std::shared_ptr<SDK_Message::MessageHeader> EnvelopeToLcxServerResponseMessage(const KavroMessage& envelope)
{
    return ReadEnvelopeAs(kLcxServerResponse, envelope);
}
