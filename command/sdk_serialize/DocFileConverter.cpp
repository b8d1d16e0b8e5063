// Family 11 converters. Known numbers: 1, 2, 4, 5, 101, 103, 104 and 105.
#include "command/messages/CmdType.h"
#include "command/messages/DocFileMessages.h"
#include "command/sdk_serialize/ConverterSupport.h"
#include "command/sdk_serialize/DocFileConverter.h"

using namespace SDK_DocFile;
using SDK_Message::MessageHeader;

constexpr int kFamily = static_cast<int>(CmdType::DocFile);

std::shared_ptr<DataBuffer> DocFileMsgToEnvelope(const std::shared_ptr<MessageHeader>& message, bool delimited)
{
    if (!message)
        return {};
    if (message->cmdType != kFamily) {
        cmdcodec::PrintCmdTypeError(message->cmdType);
        return {};
    }
    switch (message->cmdNum) {
    case 1:
        return cmdcodec::WriteAs<DLRequestMessage>(message, delimited, [](const auto& m, Json::Value& j) {
            j["port"] = m.port;
            // Senders read "open" as an integer, never as a JSON boolean.
            j["open"] = m.open ? 1 : 0;
            j["uri"] = m.uri;
            j["name"] = m.name;
            j["md5"] = m.md5;
        });
    case 5:
    case 105:
        // Both directions carry all ten keys, also those the sending side
        // leaves at their defaults.
        return cmdcodec::WriteAs<DLFileTransferMessage>(message, delimited, [](const auto& m, Json::Value& j) {
            j["serverPort"] = m.serverPort;
            j["fileSize"] = Json::Int64(m.fileSize);
            j["mimeType"] = m.mimeType;
            j["fileName"] = m.fileName;
            j["fileMd5"] = m.fileMd5;
            j["modelName"] = m.modelName;
            j["state"] = m.state;
            j["clientIp"] = m.clientIp;
            j["clientPort"] = m.clientPort;
            j["source"] = m.source;
        });
    case 2:
    case 4:
        return MessageHeaderToEnvelope(message, delimited);
    case 101:
    case 103:
        return ResponseMessageToEnvelope(message, delimited);
    case 104:
        return LcxServerResponseMessageToEnvelope(message, delimited);
    default:
        cmdcodec::PrintUnknownCmdNum(message->cmdNum);
        return {};
    }
}

std::shared_ptr<MessageHeader> DocFileEnvelopeToMsg(const KavroMessage& envelope)
{
    if (envelope.cmdtype() != kFamily) {
        cmdcodec::PrintCmdTypeError(envelope.cmdtype());
        return {};
    }
    switch (envelope.cmdnum()) {
    case 1:
        return cmdcodec::ReadAs<DLRequestMessage>(envelope, [](const Json::Value& j, auto& m) {
            m.port = JsonRead::Int(j, "port");
            m.open = JsonRead::Int(j, "open") != 0;
            m.uri = JsonRead::String(j, "uri");
            m.name = JsonRead::String(j, "name");
            m.md5 = JsonRead::String(j, "md5");
        });
    case 5:
    case 105:
        // A parsed payload without "state" gives 0, not the -1 of a fresh
        // message; one that does not parse keeps -1.
        return cmdcodec::ReadAs<DLFileTransferMessage>(envelope, [](const Json::Value& j, auto& m) {
            m.serverPort = JsonRead::Int(j, "serverPort");
            m.fileSize = JsonRead::Int64(j, "fileSize");
            m.mimeType = JsonRead::String(j, "mimeType");
            m.fileName = JsonRead::String(j, "fileName");
            m.fileMd5 = JsonRead::String(j, "fileMd5");
            m.modelName = JsonRead::String(j, "modelName");
            m.state = JsonRead::Int(j, "state");
            m.clientIp = JsonRead::String(j, "clientIp");
            m.clientPort = JsonRead::Int(j, "clientPort");
            m.source = JsonRead::Int(j, "source");
        });
    case 2:
    case 4:
        return EnvelopeToMessageHeader(envelope);
    case 101:
    case 103:
        return EnvelopeToResponseMessage(envelope);
    case 104:
        return EnvelopeToLcxServerResponseMessage(envelope);
    default:
        cmdcodec::PrintUnknownCmdNum(envelope.cmdnum());
        return {};
    }
}
