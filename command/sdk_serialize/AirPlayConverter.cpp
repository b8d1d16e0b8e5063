// Family 5 converters. Every number is known in both directions: 1, 2, 5, 101,
// 104 and 105; the close (2) and view (105) requests are header-only and the
// answer to a view request (5) is a plain response.
#include "command/messages/AirPlayMessages.h"
#include "command/messages/CmdType.h"
#include "command/sdk_serialize/ConverterSupport.h"
#include "command/sdk_serialize/AirPlayConverter.h"

using namespace SDK_AirPlay;
using SDK_Message::MessageHeader;

constexpr int kFamily = static_cast<int>(CmdType::AirPlay);

std::shared_ptr<DataBuffer> AirPlayMsgToEnvelope(const std::shared_ptr<MessageHeader>& message, bool delimited)
{
    if (!message)
        return {};
    if (message->cmdType != kFamily) {
        cmdcodec::PrintCmdTypeError(message->cmdType);
        return {};
    }
    switch (message->cmdNum) {
    case 1:
        return cmdcodec::WriteAs<BonjourRequestMessage>(message, delimited, [](const auto& m, Json::Value& j) {
            j["authorizeMode"] = m.authorizeMode;
        });
    case 101:
        return cmdcodec::WriteAs<BonjourResponseMessage>(message, delimited, [](const auto& m, Json::Value& j) {
            j["resultType"] = m.resultType;
            j["failReason"] = m.failReason;
            j["port"] = m.port;
            j["airplayName"] = m.airplayName;
            j["airplayTxt"] = m.airplayTxt;
            j["airtunesName"] = m.airtunesName;
            j["airtunesTxt"] = m.airtunesTxt;
        });
    case 104:
        return cmdcodec::WriteAs<ConnectStateMessage>(message, delimited, [](const auto& m, Json::Value& j) {
            j["type"] = m.type;
            j["state"] = m.state;
            j["additionalInfo"] = m.additionalInfo;
        });
    case 2:
    case 105:
        return MessageHeaderToEnvelope(message, delimited);
    case 5:
        return ResponseMessageToEnvelope(message, delimited);
    default:
        cmdcodec::PrintUnknownCmdNum(message->cmdNum);
        return {};
    }
}

std::shared_ptr<MessageHeader> AirPlayEnvelopeToMsg(const KavroMessage& envelope)
{
    if (envelope.cmdtype() != kFamily) {
        cmdcodec::PrintCmdTypeError(envelope.cmdtype());
        return {};
    }
    switch (envelope.cmdnum()) {
    case 1:
        return cmdcodec::ReadAs<BonjourRequestMessage>(envelope, [](const Json::Value& j, auto& m) {
            m.authorizeMode = JsonRead::Int(j, "authorizeMode");
        });
    case 101:
        return cmdcodec::ReadAs<BonjourResponseMessage>(envelope, [](const Json::Value& j, auto& m) {
            m.resultType = JsonRead::Int(j, "resultType");
            m.failReason = JsonRead::String(j, "failReason");
            m.port = JsonRead::Int(j, "port");
            m.airplayName = JsonRead::String(j, "airplayName");
            m.airplayTxt = JsonRead::String(j, "airplayTxt");
            m.airtunesName = JsonRead::String(j, "airtunesName");
            m.airtunesTxt = JsonRead::String(j, "airtunesTxt");
        });
    case 104:
        return cmdcodec::ReadAs<ConnectStateMessage>(envelope, [](const Json::Value& j, auto& m) {
            m.type = JsonRead::Int(j, "type");
            m.state = JsonRead::Int(j, "state");
            m.additionalInfo = JsonRead::String(j, "additionalInfo");
        });
    case 2:
    case 105:
        return EnvelopeToMessageHeader(envelope);
    case 5:
        return EnvelopeToResponseMessage(envelope);
    default:
        cmdcodec::PrintUnknownCmdNum(envelope.cmdnum());
        return {};
    }
}
