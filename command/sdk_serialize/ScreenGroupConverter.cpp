#include "command/sdk_serialize/ScreenGroupConverter.h"

#include "command/sdk_serialize/ConverterSupport.h"

using namespace cmdcodec;
using namespace SDK_ScreenGroup;

std::shared_ptr<DataBuffer> ScreenGroupMsgToEnvelope(const std::shared_ptr<SDK_Message::MessageHeader>& message,
                                                     bool delimited)
{
    if (!message)
        return {};
    if (message->cmdType != 19) {
        PrintCmdTypeError(message->cmdType);
        return {};
    }
    switch (message->cmdNum) {
    case 1:
    case 104:
        return MessageHeaderToEnvelope(message, delimited);
    case 2:
        return WriteAs<SGCloseShareRequestMessage>(message, delimited,
                                                   [](const SGCloseShareRequestMessage& m, Json::Value& j) {
                                                       j["sessionId"] = m.sessionId;
                                                       j["audioDeviceId"] = m.audioDeviceId;
                                                       j["videoDeviceId"] = m.videoDeviceId;
                                                   });
    case 101:
        // The class's own resultType and failReason, not the inherited ones.
        return WriteAs<SGStartShareResponseMessage>(message, delimited,
                                                    [](const SGStartShareResponseMessage& m, Json::Value& j) {
                                                        j["resultType"] = m.resultType;
                                                        j["videoPort"] = m.videoPort;
                                                        j["failReason"] = m.failReason;
                                                    });
    case 102:
        return WriteAs<SGCloseShareResponseMessage>(
            message, delimited, [](const SGCloseShareResponseMessage& m, Json::Value& j) { j["type"] = m.type; });
    case 103:
        return WriteAs<SGStartRemoteRequestMessage>(
            message, delimited, [](const SGStartRemoteRequestMessage& m, Json::Value& j) { j["port"] = m.port; });
    default:
        PrintUnknownCmdNum(message->cmdNum);
        return {};
    }
}

std::shared_ptr<SDK_Message::MessageHeader> ScreenGroupEnvelopeToMsg(const KavroMessage& envelope)
{
    if (envelope.cmdtype() != 19) {
        PrintCmdTypeError(envelope.cmdtype());
        return {};
    }
    switch (envelope.cmdnum()) {
    case 1:
    case 104:
        return EnvelopeToMessageHeader(envelope);
    case 2:
        return ReadAs<SGCloseShareRequestMessage>(envelope, [](const Json::Value& j, SGCloseShareRequestMessage& m) {
            m.sessionId = JsonRead::String(j, "sessionId");
            m.audioDeviceId = JsonRead::String(j, "audioDeviceId");
            m.videoDeviceId = JsonRead::String(j, "videoDeviceId");
        });
    case 101:
        return ReadAs<SGStartShareResponseMessage>(envelope, [](const Json::Value& j, SGStartShareResponseMessage& m) {
            m.resultType = JsonRead::Int(j, "resultType");
            m.videoPort = JsonRead::Int(j, "videoPort");
            m.failReason = JsonRead::String(j, "failReason");
        });
    case 102:
        return ReadAs<SGCloseShareResponseMessage>(envelope, [](const Json::Value& j, SGCloseShareResponseMessage& m) {
            m.type = JsonRead::Int(j, "type");
        });
    case 103:
        return ReadAs<SGStartRemoteRequestMessage>(envelope, [](const Json::Value& j, SGStartRemoteRequestMessage& m) {
            m.port = JsonRead::Int(j, "port");
        });
    default:
        PrintUnknownCmdNum(envelope.cmdnum());
        return {};
    }
}
