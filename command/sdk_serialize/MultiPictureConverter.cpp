// Family 14 converters. Known numbers: 1, 2, 4, 5, 101, 102, 103 and 105. The
// reader drops an envelope of another family or of an unknown number without
// a printed line; the writer prints like every other family's.
#include "command/messages/CmdType.h"
#include "command/messages/MultiPictureMessages.h"
#include "command/sdk_serialize/ConverterSupport.h"
#include "command/sdk_serialize/MultiPictureConverter.h"

using namespace SDK_MultiPicture;
using SDK_Message::MessageHeader;

constexpr int kFamily = static_cast<int>(CmdType::MultiPicture);

namespace {
// jsoncpp iterates an object's member values as it does an array's elements;
// any other kind gives no entries.
template <class Each>
void ForEachElement(const Json::Value& root, const char* key, Each each)
{
    const Json::Value& list = JsonRead::Member(root, key);
    if (!list.isArray() && !list.isObject())
        return;
    for (const Json::Value& e : list)
        each(e);
}
}  // namespace

std::shared_ptr<DataBuffer> MultiPictureMsgToEnvelope(const std::shared_ptr<MessageHeader>& message, bool delimited)
{
    if (!message)
        return {};
    if (message->cmdType != kFamily) {
        cmdcodec::PrintCmdTypeError(message->cmdType);
        return {};
    }
    switch (message->cmdNum) {
    case 2:
        // An empty list leaves "pictures" out; pictureCount goes as given.
        return cmdcodec::WriteAs<UploadRequestMessage>(message, delimited, [](const auto& m, Json::Value& j) {
            j["pictureCount"] = m.pictureCount;
            for (const MultiPicture& p : m.pictures) {
                Json::Value e(Json::objectValue);
                e["port"] = p.port;
                e["uri"] = p.uri;
                e["maxZoomIn"] = p.maxZoomIn;
                e["md5"] = p.md5;
                j["pictures"].append(e);
            }
        });
    case 101:
        return cmdcodec::WriteAs<CountResponseMessage>(message, delimited, [](const auto& m, Json::Value& j) {
            j["supportCount"] = m.supportCount;
        });
    case 102:
        return cmdcodec::WriteAs<UploadResponseMessage>(message, delimited, [](const auto& m, Json::Value& j) {
            j["supportCount"] = m.supportCount;
            j["resultType"] = m.resultType;
            j["failReason"] = m.failReason;
        });
    case 103:
        return cmdcodec::WriteAs<DownloadResponseMessage>(message, delimited, [](const auto& m, Json::Value& j) {
            for (const FailedMultiPicture& p : m.failPictures) {
                Json::Value e(Json::objectValue);
                e["uri"] = p.uri;
                e["failReason"] = p.failReason;
                j["failPictures"].append(e);
            }
            j["resultType"] = m.resultType;
            j["failReason"] = m.failReason;
        });
    case 1:
    case 4:
    case 5:
        return MessageHeaderToEnvelope(message, delimited);
    case 105:
        return LcxServerResponseMessageToEnvelope(message, delimited);
    default:
        cmdcodec::PrintUnknownCmdNum(message->cmdNum);
        return {};
    }
}

std::shared_ptr<MessageHeader> MultiPictureEnvelopeToMsg(const KavroMessage& envelope)
{
    if (envelope.cmdtype() != kFamily)
        return {};
    switch (envelope.cmdnum()) {
    case 2:
        return cmdcodec::ReadAs<UploadRequestMessage>(envelope, [](const Json::Value& j, auto& m) {
            m.pictureCount = JsonRead::Int(j, "pictureCount");
            ForEachElement(j, "pictures", [&m](const Json::Value& e) {
                MultiPicture p;
                p.port = JsonRead::Int(e, "port");
                p.uri = JsonRead::String(e, "uri");
                p.maxZoomIn = JsonRead::Double(e, "maxZoomIn");
                p.md5 = JsonRead::String(e, "md5");
                m.pictures.push_back(std::move(p));
            });
        });
    case 101:
        return cmdcodec::ReadAs<CountResponseMessage>(envelope, [](const Json::Value& j, auto& m) {
            m.supportCount = JsonRead::Int(j, "supportCount");
        });
    case 102:
        return cmdcodec::ReadAs<UploadResponseMessage>(envelope, [](const Json::Value& j, auto& m) {
            m.supportCount = JsonRead::Int(j, "supportCount");
            m.resultType = JsonRead::Int(j, "resultType");
            m.failReason = JsonRead::String(j, "failReason");
        });
    case 103:
        return cmdcodec::ReadAs<DownloadResponseMessage>(envelope, [](const Json::Value& j, auto& m) {
            ForEachElement(j, "failPictures", [&m](const Json::Value& e) {
                FailedMultiPicture p;
                p.uri = JsonRead::String(e, "uri");
                p.failReason = JsonRead::String(e, "failReason");
                m.failPictures.push_back(std::move(p));
            });
            m.resultType = JsonRead::Int(j, "resultType");
            m.failReason = JsonRead::String(j, "failReason");
        });
    case 1:
    case 4:
    case 5:
        return EnvelopeToMessageHeader(envelope);
    case 105:
        return EnvelopeToLcxServerResponseMessage(envelope);
    default:
        return {};
    }
}
