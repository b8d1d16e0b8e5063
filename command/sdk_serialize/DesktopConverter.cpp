#include "command/sdk_serialize/DesktopConverter.h"

#include "command/sdk_serialize/ConverterSupport.h"

using namespace cmdcodec;
using namespace SDK_Desktop;

namespace {
// The 8-bit flags keep the low 8 bits of the integer read (257 reads as 1).
signed char LowByte(int32_t v) { return static_cast<signed char>(static_cast<uint8_t>(v)); }
}  // namespace

std::shared_ptr<DataBuffer> DesktopMsgToEnvelope(const std::shared_ptr<SDK_Message::MessageHeader>& message,
                                                 bool delimited)
{
    if (!message)
        return {};
    if (message->cmdType != 4) {
        PrintCmdTypeError(message->cmdType);
        return {};
    }
    switch (message->cmdNum) {
    case 1:
        return WriteAs<RDRequestMessage>(message, delimited, [](const RDRequestMessage& m, Json::Value& j) {
            j["screenWidth"] = m.screenWidth;
            j["screenHeight"] = m.screenHeight;
        });
    case 101:
        return WriteAs<RDResponseMessage>(message, delimited, [](const RDResponseMessage& m, Json::Value& j) {
            j["videoIp"] = m.videoIp;
            j["videoPort"] = m.videoPort;
            j["resultType"] = m.resultType;
            j["failReason"] = m.failReason;
            j["screenWidth"] = m.screenWidth;
            j["screenHeight"] = m.screenHeight;
        });
    case 2:
        return WriteAs<CastStartMessage>(message, delimited, [](const CastStartMessage& m, Json::Value& j) {
            j["port"] = m.port;
            j["clientIp"] = m.clientIp;
        });
    case 3:
    case 4:
        return MessageHeaderToEnvelope(message, delimited);
    case 103:
        return CloseResponseMessageToEnvelope(message, delimited);
    case 5:
        return WriteAs<MarkStateMessage>(message, delimited, [](const MarkStateMessage& m, Json::Value& j) {
            j["state"] = static_cast<int>(m.state);
        });
    case 6:
        return WriteAs<MarkModeMessage>(message, delimited, [](const MarkModeMessage& m, Json::Value& j) {
            j["mode"] = static_cast<int>(m.mode);
            j["penColor"] = m.penColor;
        });
    case 7:
        return WriteAs<ScreenGroupStartDeskTopSyncMessage>(
            message, delimited, [](const ScreenGroupStartDeskTopSyncMessage& m, Json::Value& j) {
                j["clientIp"] = m.clientIp;
                j["port"] = m.port;
                j["deviceId"] = m.deviceId;
            });
    case 107:
        return WriteAs<ScreenGroupNotifyStartMessage>(
            message, delimited, [](const ScreenGroupNotifyStartMessage& m, Json::Value& j) {
                j["videoIp"] = m.videoIp;
                j["videoPort"] = m.videoPort;
                j["deviceIdentifier"] = m.deviceIdentifier;
                j["deviceName"] = m.deviceName;
                j["isOnlyToMain"] = false;
            });
    default:
        PrintUnknownCmdNum(message->cmdNum);
        return {};
    }
}

std::shared_ptr<SDK_Message::MessageHeader> DesktopEnvelopeToMsg(const KavroMessage& envelope)
{
    if (envelope.cmdtype() != 4) {
        PrintCmdTypeError(envelope.cmdtype());
        return {};
    }
    switch (envelope.cmdnum()) {
    case 1:
        return ReadAs<RDRequestMessage>(envelope, [](const Json::Value& j, RDRequestMessage& m) {
            m.screenWidth = JsonRead::Int(j, "screenWidth");
            m.screenHeight = JsonRead::Int(j, "screenHeight");
        });
    case 101:
        // The address is taken only from an accepting answer; the parse's
        // outcome is not checked, so whatever the reader built is read.
        return ReadAs<RDResponseMessage>(
            envelope,
            [](const Json::Value& j, RDResponseMessage& m) {
                if (JsonRead::Int(j, "resultType") == 1)
                    m.videoIp = JsonRead::CString(j, "videoIp");
                m.videoPort = JsonRead::Int(j, "videoPort");
                m.resultType = JsonRead::Int(j, "resultType");
                m.failReason = JsonRead::String(j, "failReason");
                m.screenWidth = JsonRead::Int(j, "screenWidth");
                m.screenHeight = JsonRead::Int(j, "screenHeight");
            },
            /*keepPartial=*/true);
    case 2:
        return ReadAs<CastStartMessage>(envelope, [](const Json::Value& j, CastStartMessage& m) {
            m.port = JsonRead::Int(j, "port");
            m.clientIp = JsonRead::String(j, "clientIp");
        });
    case 3:
    case 4:
        return EnvelopeToMessageHeader(envelope);
    case 103:
        return EnvelopeToCloseResponseMessage(envelope);
    case 5:
        return ReadAs<MarkStateMessage>(envelope, [](const Json::Value& j, MarkStateMessage& m) {
            m.state = LowByte(JsonRead::Int(j, "state"));
        });
    case 6:
        return ReadAs<MarkModeMessage>(envelope, [](const Json::Value& j, MarkModeMessage& m) {
            m.mode = LowByte(JsonRead::Int(j, "mode"));
            m.penColor = JsonRead::Int(j, "penColor");
        });
    case 7:
        return ReadAs<ScreenGroupStartDeskTopSyncMessage>(
            envelope, [](const Json::Value& j, ScreenGroupStartDeskTopSyncMessage& m) {
                if (JsonRead::Has(j, "clientIp"))
                    m.clientIp = JsonRead::CString(j, "clientIp");
                if (JsonRead::Has(j, "port"))
                    m.port = JsonRead::Int(j, "port");
                if (JsonRead::Has(j, "deviceId"))
                    m.deviceId = JsonRead::CString(j, "deviceId");
            });
    case 107:
        return ReadAs<ScreenGroupNotifyStartMessage>(
            envelope, [](const Json::Value& j, ScreenGroupNotifyStartMessage& m) {
                if (JsonRead::Has(j, "videoIp"))
                    m.videoIp = JsonRead::CString(j, "videoIp");
                if (JsonRead::Has(j, "videoPort"))
                    m.videoPort = JsonRead::Int(j, "videoPort");
                if (JsonRead::Has(j, "deviceIdentifier"))
                    m.deviceIdentifier = JsonRead::CString(j, "deviceIdentifier");
                if (JsonRead::Has(j, "deviceName"))
                    m.deviceName = JsonRead::CString(j, "deviceName");
            });
    default:
        PrintUnknownCmdNum(envelope.cmdnum());
        return {};
    }
}
