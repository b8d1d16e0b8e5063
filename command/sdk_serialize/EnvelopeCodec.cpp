#include "command/sdk_serialize/EnvelopeCodec.h"

#include <climits>
#include <cstdio>
#include <cstring>

#include <google/protobuf/io/coded_stream.h>

#include "command/sdk_serialize/ConverterSupport.h"

namespace cmdcodec {

void PrintUnknownCmdType(int cmdType)
{
    std::printf("unkonwn cmd type %d", cmdType);
    std::fflush(stdout);
}

void PrintUnknownCmdNum(int cmdNum)
{
    std::printf("unkonwn cmd num: %d", cmdNum);
    std::fflush(stdout);
}

void PrintCmdTypeError(int cmdType)
{
    std::printf("cmd type error: %d", cmdType);
    std::fflush(stdout);
}

std::shared_ptr<DataBuffer> FinishWriter(SDK_Message::MessageHeader& message, const Json::Value& root, bool delimited)
{
    std::string payload = root.toStyledString();
    auto bytes = BuildEnvelope(message.cmdType, message.cmdNum, message.sequence, message.timestamp, payload, delimited);
    if (bytes)
        message.text = std::move(payload);
    return bytes;
}

void CopyHeader(const KavroMessage& envelope, SDK_Message::MessageHeader& message)
{
    message.version = static_cast<char>(envelope.version());
    message.cmdType = static_cast<char>(envelope.cmdtype());
    message.cmdNum = static_cast<char>(envelope.cmdnum());
    message.sequence = static_cast<uint32_t>(envelope.sequence());
    message.timestamp = envelope.timestamp();
    message.text = envelope.payload();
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
    envelope.set_sequence(static_cast<int32_t>(sequence));
    envelope.set_timestamp(timestamp);
    envelope.set_payload(payload);

    const size_t body = envelope.ByteSizeLong();
    if (body > static_cast<size_t>(INT32_MAX - 5))
        return {};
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
    if (!envelope.SerializeToArray(buffer->data + prefixLength, static_cast<int>(body)))
        return {};
    buffer->length = total;
    return buffer;
}

std::shared_ptr<DataBuffer> MessageHeaderToEnvelope(const std::shared_ptr<SDK_Message::MessageHeader>& message,
                                                    bool delimited)
{
    return WriteAs<SDK_Message::MessageHeader>(message, delimited, [](const SDK_Message::MessageHeader& m, Json::Value& j) {
        j["timestamp"] = Json::Int64(m.timestamp);
    });
}

std::shared_ptr<SDK_Message::MessageHeader> EnvelopeToMessageHeader(const KavroMessage& envelope)
{
    auto message = std::make_shared<SDK_Message::MessageHeader>();
    CopyHeader(envelope, *message);
    Json::Value root;
    if (JsonRead::Parse(envelope.payload(), root))
        message->timestamp = JsonRead::Int64(root, "timestamp");
    return message;
}

std::shared_ptr<DataBuffer> ResponseMessageToEnvelope(const std::shared_ptr<SDK_Message::MessageHeader>& message,
                                                      bool delimited)
{
    return WriteAs<SDK_Message::ResponseMessage>(message, delimited,
                                                 [](const SDK_Message::ResponseMessage& m, Json::Value& j) {
                                                     j["resultType"] = m.resultType;
                                                     j["failReason"] = m.failReason;
                                                 });
}

std::shared_ptr<SDK_Message::MessageHeader> EnvelopeToResponseMessage(const KavroMessage& envelope)
{
    return ReadAs<SDK_Message::ResponseMessage>(envelope, [](const Json::Value& j, SDK_Message::ResponseMessage& m) {
        m.resultType = JsonRead::Int(j, "resultType");
        m.failReason = JsonRead::String(j, "failReason");
    });
}

std::shared_ptr<DataBuffer> CloseResponseMessageToEnvelope(const std::shared_ptr<SDK_Message::MessageHeader>& message,
                                                           bool delimited)
{
    return WriteAs<SDK_Message::CloseResponseMessage>(
        message, delimited, [](const SDK_Message::CloseResponseMessage& m, Json::Value& j) { j["type"] = m.type; });
}

std::shared_ptr<SDK_Message::MessageHeader> EnvelopeToCloseResponseMessage(const KavroMessage& envelope)
{
    return ReadAs<SDK_Message::CloseResponseMessage>(
        envelope, [](const Json::Value& j, SDK_Message::CloseResponseMessage& m) { m.type = JsonRead::Int(j, "type"); });
}

std::shared_ptr<DataBuffer> LcxServerResponseMessageToEnvelope(
    const std::shared_ptr<SDK_Message::MessageHeader>& message, bool delimited)
{
    return WriteAs<SDK_Message::LcxServerResponseMessage>(
        message, delimited, [](const SDK_Message::LcxServerResponseMessage& m, Json::Value& j) {
            j["lcxServerIp"] = m.lcxServerIp;
            j["lcxServerPort"] = m.lcxServerPort;
        });
}

std::shared_ptr<SDK_Message::MessageHeader> EnvelopeToLcxServerResponseMessage(const KavroMessage& envelope)
{
    return ReadAs<SDK_Message::LcxServerResponseMessage>(
        envelope, [](const Json::Value& j, SDK_Message::LcxServerResponseMessage& m) {
            m.lcxServerIp = JsonRead::String(j, "lcxServerIp");
            m.lcxServerPort = JsonRead::Int(j, "lcxServerPort");
        });
}
