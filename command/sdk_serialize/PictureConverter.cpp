// Family 9 converters. Known numbers: 1, 2, 4, 5, 6 and 101 to 106. The
// reader drops an envelope of another family or of an unknown number without
// a printed line; the writer prints like every other family's.
#include "command/messages/CmdType.h"
#include "command/messages/PictureMessages.h"
#include "command/sdk_serialize/ConverterSupport.h"
#include "command/sdk_serialize/PictureConverter.h"

using namespace SDK_Picture;
using SDK_Message::MessageHeader;

constexpr int kFamily = static_cast<int>(CmdType::Picture);

namespace {
template <class T>
void WriteScaleOrRotate(double first, const char* firstKey, const T& m, Json::Value& j)
{
    j[firstKey] = first;
    j["centerX"] = m.centerX;
    j["centerY"] = m.centerY;
    j["imageId"] = m.imageId;
}
}  // namespace

std::shared_ptr<DataBuffer> PictureMsgToEnvelope(const std::shared_ptr<MessageHeader>& message, bool delimited)
{
    if (!message)
        return {};
    if (message->cmdType != kFamily) {
        cmdcodec::PrintCmdTypeError(message->cmdType);
        return {};
    }
    switch (message->cmdNum) {
    case 1:
        return cmdcodec::WriteAs<PictrueUrlMessage>(message, delimited, [](const auto& m, Json::Value& j) {
            j["port"] = m.port;
            j["animation"] = m.animation;
            j["maxZoomIn"] = m.maxZoomIn;
            j["md5"] = m.md5;
            j["uri"] = m.uri;
        });
    case 103:
        return cmdcodec::WriteAs<DLResultMessage>(message, delimited, [](const auto& m, Json::Value& j) {
            j["resultType"] = m.resultType;
            j["failReason"] = m.failReason;
            j["imageId"] = m.imageId;
        });
    case 4:
    case 104:
        return cmdcodec::WriteAs<PictrueScaleMessage>(message, delimited, [](const auto& m, Json::Value& j) {
            WriteScaleOrRotate(m.scale, "scale", m, j);
        });
    case 5:
    case 105:
        return cmdcodec::WriteAs<PictrueRotateMessage>(message, delimited, [](const auto& m, Json::Value& j) {
            WriteScaleOrRotate(m.rotateAngle, "rotateAngle", m, j);
        });
    case 2:
    case 6:
        return MessageHeaderToEnvelope(message, delimited);
    case 101:
        return ResponseMessageToEnvelope(message, delimited);
    case 102:
        return CloseResponseMessageToEnvelope(message, delimited);
    case 106:
        return LcxServerResponseMessageToEnvelope(message, delimited);
    default:
        cmdcodec::PrintUnknownCmdNum(message->cmdNum);
        return {};
    }
}

std::shared_ptr<MessageHeader> PictureEnvelopeToMsg(const KavroMessage& envelope)
{
    if (envelope.cmdtype() != kFamily)
        return {};
    switch (envelope.cmdnum()) {
    case 1:
        return cmdcodec::ReadAs<PictrueUrlMessage>(envelope, [](const Json::Value& j, auto& m) {
            m.port = JsonRead::Int(j, "port");
            m.animation = JsonRead::Int(j, "animation");
            m.maxZoomIn = JsonRead::Double(j, "maxZoomIn");
            m.md5 = JsonRead::String(j, "md5");
            m.uri = JsonRead::String(j, "uri");
        });
    case 103:
        return cmdcodec::ReadAs<DLResultMessage>(envelope, [](const Json::Value& j, auto& m) {
            m.resultType = JsonRead::Int(j, "resultType");
            m.failReason = JsonRead::String(j, "failReason");
            m.imageId = JsonRead::String(j, "imageId");
        });
    case 4:
    case 104:
        return cmdcodec::ReadAs<PictrueScaleMessage>(envelope, [](const Json::Value& j, auto& m) {
            m.scale = JsonRead::Double(j, "scale");
            m.centerX = JsonRead::Double(j, "centerX");
            m.centerY = JsonRead::Double(j, "centerY");
            m.imageId = JsonRead::String(j, "imageId");
        });
    case 5:
    case 105:
        return cmdcodec::ReadAs<PictrueRotateMessage>(envelope, [](const Json::Value& j, auto& m) {
            m.rotateAngle = JsonRead::Double(j, "rotateAngle");
            m.centerX = JsonRead::Double(j, "centerX");
            m.centerY = JsonRead::Double(j, "centerY");
            m.imageId = JsonRead::String(j, "imageId");
        });
    case 2:
    case 6:
        return EnvelopeToMessageHeader(envelope);
    case 101:
        return EnvelopeToResponseMessage(envelope);
    case 102:
        return EnvelopeToCloseResponseMessage(envelope);
    case 106:
        return EnvelopeToLcxServerResponseMessage(envelope);
    default:
        return {};
    }
}
