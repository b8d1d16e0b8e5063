// Family 10 converters. Known numbers: 1, 2, 3, 4, 6 and 101 to 106; 5 belongs
// to no message. 106 is the header-only view request, not a relay-server
// answer.
#include "command/messages/CmdType.h"
#include "command/messages/WebRTCMessages.h"
#include "command/sdk_serialize/ConverterSupport.h"
#include "command/sdk_serialize/WebRTCConverter.h"

using namespace SDK_WebRTC;
using SDK_Message::MessageHeader;

constexpr int kFamily = static_cast<int>(CmdType::WebRTC);

std::shared_ptr<DataBuffer> WebRTCMsgToEnvelope(const std::shared_ptr<MessageHeader>& message, bool delimited)
{
    if (!message)
        return {};
    if (message->cmdType != kFamily) {
        cmdcodec::PrintCmdTypeError(message->cmdType);
        return {};
    }
    switch (message->cmdNum) {
    case 1:
        return cmdcodec::WriteAs<WebRTCStartMessage>(message, delimited, [](const auto& m, Json::Value& j) {
            j["displayMode"] = m.displayMode;
            j["authorizeMode"] = m.authorizeMode;
        });
    case 3:
    case 103:
        return cmdcodec::WriteAs<SdpDescriptionMessage>(message, delimited, [](const auto& m, Json::Value& j) {
            j["type"] = m.type;
            j["sdp"] = m.sdp;
        });
    case 4:
    case 104:
        return cmdcodec::WriteAs<SdpCandidateMessage>(message, delimited, [](const auto& m, Json::Value& j) {
            j["sdpMid"] = m.sdpMid;
            j["sdpMLineIndex"] = m.sdpMLineIndex;
            j["candidate"] = m.candidate;
        });
    case 105:
        return cmdcodec::WriteAs<RendererSizeMessage>(message, delimited, [](const auto& m, Json::Value& j) {
            j["screenWidth"] = m.screenWidth;
            j["screenHeight"] = m.screenHeight;
        });
    case 2:
    case 6:
    case 106:
        return MessageHeaderToEnvelope(message, delimited);
    case 101:
        return ResponseMessageToEnvelope(message, delimited);
    case 102:
        return CloseResponseMessageToEnvelope(message, delimited);
    default:
        cmdcodec::PrintUnknownCmdNum(message->cmdNum);
        return {};
    }
}

std::shared_ptr<MessageHeader> WebRTCEnvelopeToMsg(const KavroMessage& envelope)
{
    if (envelope.cmdtype() != kFamily) {
        cmdcodec::PrintCmdTypeError(envelope.cmdtype());
        return {};
    }
    switch (envelope.cmdnum()) {
    case 1:
        return cmdcodec::ReadAs<WebRTCStartMessage>(envelope, [](const Json::Value& j, auto& m) {
            m.displayMode = JsonRead::Int(j, "displayMode");
            m.authorizeMode = JsonRead::Int(j, "authorizeMode");
        });
    case 3:
    case 103:
        return cmdcodec::ReadAs<SdpDescriptionMessage>(envelope, [](const Json::Value& j, auto& m) {
            m.type = JsonRead::Int(j, "type");
            m.sdp = JsonRead::String(j, "sdp");
        });
    case 4:
    case 104:
        return cmdcodec::ReadAs<SdpCandidateMessage>(envelope, [](const Json::Value& j, auto& m) {
            m.sdpMid = JsonRead::String(j, "sdpMid");
            m.sdpMLineIndex = JsonRead::Int(j, "sdpMLineIndex");
            m.candidate = JsonRead::String(j, "candidate");
        });
    case 105:
        return cmdcodec::ReadAs<RendererSizeMessage>(envelope, [](const Json::Value& j, auto& m) {
            m.screenWidth = JsonRead::Int(j, "screenWidth");
            m.screenHeight = JsonRead::Int(j, "screenHeight");
        });
    case 2:
    case 6:
    case 106:
        return EnvelopeToMessageHeader(envelope);
    case 101:
        return EnvelopeToResponseMessage(envelope);
    case 102:
        return EnvelopeToCloseResponseMessage(envelope);
    default:
        cmdcodec::PrintUnknownCmdNum(envelope.cmdnum());
        return {};
    }
}
