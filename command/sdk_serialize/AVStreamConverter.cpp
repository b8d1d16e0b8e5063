#include "command/sdk_serialize/AVStreamConverter.h"

#include "command/sdk_serialize/ConverterSupport.h"

using namespace cmdcodec;
using namespace SDK_AVStream;

namespace {
bool IsFamily(int type) { return type == 6 || type == 7; }
}  // namespace

std::shared_ptr<DataBuffer> AVStreamMsgToEnvelope(const std::shared_ptr<SDK_Message::MessageHeader>& message,
                                                  bool delimited)
{
    if (!message)
        return {};
    if (!IsFamily(message->cmdType)) {
        PrintCmdTypeError(message->cmdType);
        return {};
    }
    switch (message->cmdNum) {
    case 1:
    case 3:
    case 10:
    case 108:
    case 112:
    case 113:
        return MessageHeaderToEnvelope(message, delimited);
    case 2:
        return WriteAs<DisplayModeMessage>(message, delimited, [](const DisplayModeMessage& m, Json::Value& j) {
            j["displayMode"] = m.displayMode;
            j["authorizeMode"] = m.authorizeMode;
        });
    case 4:
        return WriteAs<DisplayDirectionMessage>(message, delimited,
                                                [](const DisplayDirectionMessage& m, Json::Value& j) {
                                                    j["orientation"] = m.orientation;
                                                    j["screenWidth"] = m.screenWidth;
                                                    j["screenHeight"] = m.screenHeight;
                                                });
    case 6:
        return WriteAs<TouchRequestMessage>(message, delimited, [](const TouchRequestMessage& m, Json::Value& j) {
            j["toggle"] = m.toggle ? 1 : 0;
        });
    case 7:
        return WriteAs<RatioRequestMessage>(message, delimited, [](const RatioRequestMessage& m, Json::Value& j) {
            j["fill"] = m.fill ? 1 : 0;
        });
    case 9:
        return WriteAs<PptStatusMessage>(message, delimited, [](const PptStatusMessage& m, Json::Value& j) {
            j["pptMode"] = m.pptMode;
        });
    case 11:
    case 111:
        return WriteAs<PreviewDisplayModeMessage>(message, delimited,
                                                  [](const PreviewDisplayModeMessage& m, Json::Value& j) {
                                                      j["videoPort"] = m.videoPort;
                                                      j["previewWidth"] = m.previewWidth;
                                                      j["previewHeight"] = m.previewHeight;
                                                      j["rotation"] = m.rotation;
                                                      j["bitrate"] = m.bitrate;
                                                  });
    case 101:
        return WriteAs<ViewClientMessage>(message, delimited, [](const ViewClientMessage& m, Json::Value& j) {
            j["bitrate"] = m.bitrate;
        });
    case 102:
        return WriteAs<MediaPortMessage>(message, delimited, [](const MediaPortMessage& m, Json::Value& j) {
            j["videoPort"] = m.videoPort;
            j["audioPort"] = m.audioPort;
            j["resultType"] = m.resultType;
            j["failReason"] = m.failReason;
            j["bitrate"] = m.bitrate;
            j["ctcpPort"] = m.ctcpPort;
        });
    case 103:
        return CloseResponseMessageToEnvelope(message, delimited);
    case 105:
        return WriteAs<DisplaySizeMessage>(message, delimited, [](const DisplaySizeMessage& m, Json::Value& j) {
            j["screenWidth"] = m.screenWidth;
            j["screenHeight"] = m.screenHeight;
            j["keepSending"] = m.keepSending;
            j["desireFps"] = m.desireFps;
        });
    case 106:
        return WriteAs<TouchbackPortMessage>(message, delimited, [](const TouchbackPortMessage& m, Json::Value& j) {
            j["resultType"] = m.resultType;
            j["failReason"] = m.failReason;
            j["udpServerPort"] = m.udpServerPort;
        });
    case 110:
        return WriteAs<PptOperateMessage>(message, delimited, [](const PptOperateMessage& m, Json::Value& j) {
            j["operate"] = m.operate;
        });
    default:
        PrintUnknownCmdNum(message->cmdNum);
        return {};
    }
}

std::shared_ptr<SDK_Message::MessageHeader> AVStreamEnvelopeToMsg(const KavroMessage& envelope)
{
    if (!IsFamily(envelope.cmdtype())) {
        PrintCmdTypeError(envelope.cmdtype());
        return {};
    }
    switch (envelope.cmdnum()) {
    case 1:
    case 3:
    case 10:
    case 108:
    case 112:
    case 113:
        return EnvelopeToMessageHeader(envelope);
    case 2:
        return ReadAs<DisplayModeMessage>(envelope, [](const Json::Value& j, DisplayModeMessage& m) {
            m.displayMode = JsonRead::Int(j, "displayMode");
            m.authorizeMode = JsonRead::Int(j, "authorizeMode");
        });
    case 4:
        return ReadAs<DisplayDirectionMessage>(envelope, [](const Json::Value& j, DisplayDirectionMessage& m) {
            m.orientation = JsonRead::Int(j, "orientation");
            m.screenWidth = JsonRead::Int(j, "screenWidth");
            m.screenHeight = JsonRead::Int(j, "screenHeight");
        });
    case 6:
        return ReadAs<TouchRequestMessage>(envelope, [](const Json::Value& j, TouchRequestMessage& m) {
            m.toggle = JsonRead::Int(j, "toggle") != 0;
        });
    case 7:
        return ReadAs<RatioRequestMessage>(envelope, [](const Json::Value& j, RatioRequestMessage& m) {
            m.fill = JsonRead::Int(j, "fill") != 0;
        });
    case 9:
        return ReadAs<PptStatusMessage>(envelope, [](const Json::Value& j, PptStatusMessage& m) {
            m.pptMode = JsonRead::Bool(j, "pptMode");
        });
    case 11:
    case 111:
        return ReadAs<PreviewDisplayModeMessage>(envelope, [](const Json::Value& j, PreviewDisplayModeMessage& m) {
            m.videoPort = JsonRead::Int(j, "videoPort");
            m.previewWidth = JsonRead::Int(j, "previewWidth");
            m.previewHeight = JsonRead::Int(j, "previewHeight");
            m.rotation = JsonRead::Int(j, "rotation");
            m.bitrate = JsonRead::Int(j, "bitrate");
        });
    case 101:
        return ReadAs<ViewClientMessage>(envelope, [](const Json::Value& j, ViewClientMessage& m) {
            m.bitrate = JsonRead::Int(j, "bitrate");
        });
    case 102:
        // "ctcpPort" is written but never read: a decoded 102 holds 0 there.
        return ReadAs<MediaPortMessage>(envelope, [](const Json::Value& j, MediaPortMessage& m) {
            m.videoPort = JsonRead::Int(j, "videoPort");
            m.audioPort = JsonRead::Int(j, "audioPort");
            m.resultType = JsonRead::Int(j, "resultType");
            m.failReason = JsonRead::String(j, "failReason");
            m.bitrate = JsonRead::Int(j, "bitrate");
        });
    case 103:
        return EnvelopeToCloseResponseMessage(envelope);
    case 105:
        // keepSending and desireFps keep their defaults (true, 30).
        return ReadAs<DisplaySizeMessage>(envelope, [](const Json::Value& j, DisplaySizeMessage& m) {
            m.screenWidth = JsonRead::Int(j, "screenWidth");
            m.screenHeight = JsonRead::Int(j, "screenHeight");
        });
    case 106:
        return ReadAs<TouchbackPortMessage>(envelope, [](const Json::Value& j, TouchbackPortMessage& m) {
            m.resultType = JsonRead::Int(j, "resultType");
            m.failReason = JsonRead::String(j, "failReason");
            m.udpServerPort = JsonRead::Int(j, "udpServerPort");
        });
    case 110:
        return ReadAs<PptOperateMessage>(envelope, [](const Json::Value& j, PptOperateMessage& m) {
            m.operate = JsonRead::Int(j, "operate");
        });
    default:
        PrintUnknownCmdNum(envelope.cmdnum());
        return {};
    }
}
