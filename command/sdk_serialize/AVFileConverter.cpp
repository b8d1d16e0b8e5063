// Family 8 converters. The numbers known in both directions are 1, 3, 4, 6, 7,
// 8, 14, 15, 101, 102, 103, 104, 106, 107, 109 to 113 and 115; the requests
// without fields are header-only and the plain answers use the shared
// response bases.
#include "command/messages/AVFileMessages.h"
#include "command/messages/CmdType.h"
#include "command/sdk_serialize/ConverterSupport.h"
#include "command/sdk_serialize/AVFileConverter.h"

using namespace SDK_AVFile;
using SDK_Message::MessageHeader;

constexpr int kFamily = static_cast<int>(CmdType::AVFile);

std::shared_ptr<DataBuffer> AVFileMsgToEnvelope(const std::shared_ptr<MessageHeader>& message, bool delimited)
{
    if (!message)
        return {};
    if (message->cmdType != kFamily) {
        cmdcodec::PrintCmdTypeError(message->cmdType);
        return {};
    }
    switch (message->cmdNum) {
    case 1:
        return cmdcodec::WriteAs<FileInfoMessage>(message, delimited, [](const auto& m, Json::Value& j) {
            j["port"] = m.port;
            j["uri"] = m.uri;
            j["type"] = m.type;
            j["name"] = m.name;
            j["width"] = m.width;
            j["height"] = m.height;
        });
    case 102:
        return cmdcodec::WriteAs<PlayTimeMessage>(message, delimited, [](const auto& m, Json::Value& j) {
            j["playTime"] = m.playTime;
            j["isInitiative"] = m.isInitiative;
            j["videoId"] = m.videoId;
        });
    case 3:
        return cmdcodec::WriteAs<PlayProgressMessage>(message, delimited, [](const auto& m, Json::Value& j) {
            j["progress"] = m.progress;
        });
    case 4:
        return cmdcodec::WriteAs<VolumeSettingMessage>(message, delimited, [](const auto& m, Json::Value& j) {
            j["increment"] = m.increment;
        });
    case 109:
    case 110:
    case 111:
    case 112:
        return cmdcodec::WriteAs<PlayStateMessage>(message, delimited, [](const auto& m, Json::Value& j) {
            j["videoId"] = m.videoId;
        });
    case 6:
    case 7:
    case 8:
    case 14:
    case 15:
        return MessageHeaderToEnvelope(message, delimited);
    case 101:
    case 103:
    case 104:
    case 106:
    case 107:
        return ResponseMessageToEnvelope(message, delimited);
    case 113:
        return CloseResponseMessageToEnvelope(message, delimited);
    case 115:
        return LcxServerResponseMessageToEnvelope(message, delimited);
    default:
        cmdcodec::PrintUnknownCmdNum(message->cmdNum);
        return {};
    }
}

std::shared_ptr<MessageHeader> AVFileEnvelopeToMsg(const KavroMessage& envelope)
{
    if (envelope.cmdtype() != kFamily) {
        cmdcodec::PrintCmdTypeError(envelope.cmdtype());
        return {};
    }
    switch (envelope.cmdnum()) {
    case 1:
        return cmdcodec::ReadAs<FileInfoMessage>(envelope, [](const Json::Value& j, auto& m) {
            m.port = JsonRead::Int(j, "port");
            m.uri = JsonRead::String(j, "uri");
            m.type = JsonRead::Int(j, "type");
            m.name = JsonRead::String(j, "name");
            m.width = JsonRead::Int(j, "width");
            m.height = JsonRead::Int(j, "height");
        });
    case 102:
        return cmdcodec::ReadAs<PlayTimeMessage>(envelope, [](const Json::Value& j, auto& m) {
            m.playTime = JsonRead::Int(j, "playTime");
            m.isInitiative = JsonRead::Int(j, "isInitiative");
            m.videoId = JsonRead::String(j, "videoId");
        });
    case 3:
        return cmdcodec::ReadAs<PlayProgressMessage>(envelope, [](const Json::Value& j, auto& m) {
            m.progress = JsonRead::Double(j, "progress");
        });
    case 4:
        return cmdcodec::ReadAs<VolumeSettingMessage>(envelope, [](const Json::Value& j, auto& m) {
            m.increment = JsonRead::Int(j, "increment");
        });
    case 109:
    case 110:
    case 111:
    case 112:
        return cmdcodec::ReadAs<PlayStateMessage>(envelope, [](const Json::Value& j, auto& m) {
            m.videoId = JsonRead::String(j, "videoId");
        });
    case 6:
    case 7:
    case 8:
    case 14:
    case 15:
        return EnvelopeToMessageHeader(envelope);
    case 101:
    case 103:
    case 104:
    case 106:
    case 107:
        return EnvelopeToResponseMessage(envelope);
    case 113:
        return EnvelopeToCloseResponseMessage(envelope);
    case 115:
        return EnvelopeToLcxServerResponseMessage(envelope);
    default:
        cmdcodec::PrintUnknownCmdNum(envelope.cmdnum());
        return {};
    }
}
