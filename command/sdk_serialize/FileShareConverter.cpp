#include "command/sdk_serialize/FileShareConverter.h"

#include "command/sdk_serialize/ConverterSupport.h"

using namespace cmdcodec;
using namespace SDK_FileShare;

std::shared_ptr<DataBuffer> FileShareMsgToEnvelope(const std::shared_ptr<SDK_Message::MessageHeader>& message,
                                                   bool delimited)
{
    if (!message)
        return {};
    if (message->cmdType != 20) {
        PrintCmdTypeError(message->cmdType);
        return {};
    }
    switch (message->cmdNum) {
    case 101:
        return WriteAs<ClientFileShareResponse>(message, delimited,
                                                [](const ClientFileShareResponse& m, Json::Value& j) {
                                                    j["result"] = m.result;
                                                    j["token"] = m.token;
                                                    j["url"] = m.url;
                                                    j["paramsKey"] = m.paramsKey;
                                                });
    case 2:
        return WriteAs<FileShareControlMessage>(message, delimited,
                                                [](const FileShareControlMessage& m, Json::Value& j) {
                                                    j["command"] = m.command;
                                                    j["why"] = m.why;
                                                });
    case 3:
        return WriteAs<FileShareResultMessage>(message, delimited, [](const FileShareResultMessage& m, Json::Value& j) {
            j["result"] = m.result;
            j["receiveCount"] = m.receiveCount;
            j["failCount"] = m.failCount;
        });
    default:  // 1 included: requests come from senders only
        PrintUnknownCmdNum(message->cmdNum);
        return {};
    }
}

std::shared_ptr<SDK_Message::MessageHeader> FileShareEnvelopeToMsg(const KavroMessage& envelope)
{
    if (envelope.cmdtype() != 20) {
        PrintCmdTypeError(envelope.cmdtype());
        return {};
    }
    switch (envelope.cmdnum()) {
    case 1:
        return ReadAs<ClientFileShareRequest>(envelope, [](const Json::Value& j, ClientFileShareRequest& m) {
            m.fileCount = JsonRead::Int(j, "fileCount");
            m.totalSize = JsonRead::Int(j, "totalSize");
            m.useCompress = JsonRead::Bool(j, "useCompress");
            // An array, or an object whose member values are taken in key
            // order; an element that is not an object reads as all-missing.
            const Json::Value& files = JsonRead::Member(j, "files");
            if (!files.isArray() && !files.isObject())
                return;
            for (const auto& element : files) {
                FileShareInfo info;
                info.fileName = JsonRead::String(element, "fileName");
                info.fileSize = JsonRead::Int(element, "fileSize");
                info.mimeType = JsonRead::String(element, "mimeType");
                info.md5sum = JsonRead::String(element, "md5sum");
                info.fileUrl = JsonRead::String(element, "fileUrl");
                info.action = JsonRead::Int(element, "action");
                m.files.push_back(std::move(info));
            }
        });
    case 2:
        return ReadAs<FileShareControlMessage>(envelope, [](const Json::Value& j, FileShareControlMessage& m) {
            m.command = JsonRead::Int(j, "command");
            m.why = JsonRead::Int(j, "why");
        });
    case 3:
        return ReadAs<FileShareResultMessage>(envelope, [](const Json::Value& j, FileShareResultMessage& m) {
            m.result = JsonRead::Int(j, "result");
            m.receiveCount = JsonRead::Int(j, "receiveCount");
            m.failCount = JsonRead::Int(j, "failCount");
        });
    default:  // 101 included: responses go to senders only
        PrintUnknownCmdNum(envelope.cmdnum());
        return {};
    }
}
