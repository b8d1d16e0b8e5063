// Builders of cmd type 11 (DocFile). Nothing in the receiver calls them; they
// serve any caller that speaks the family.
#include "command/messages/CmdType.h"
#include "command/messages/DocFileMessages.h"
#include "command/sdk_serialize/BuilderSupport.h"
#include "command/sdk_serialize/ProtocolManager.h"

using builder::Finish;
using builder::NewMessage;
using namespace SDK_DocFile;
using SDK_Message::LcxServerResponseMessage;
using SDK_Message::MessageHeader;
using SDK_Message::ResponseMessage;

// The file-local constant behind all builders below; changing the enum value moves the whole
// family at once.
constexpr int kFamily = static_cast<int>(CmdType::DocFile);

std::shared_ptr<DataBuffer> ProtocolManager::DocFileUrlRequest(int sequence, int port, std::string uri, int open,
                                                               std::string name, std::string md5)
{
    auto m = NewMessage<DLRequestMessage>(kFamily, 1, sequence);
    m->port = port;
    m->uri = std::move(uri);
    // The int is reduced to a bool: 0 stays false, while 1, 5 or -1 become true.
    m->open = open != 0;
    m->name = std::move(name);
    m->md5 = std::move(md5);
    return Finish(m);
}

// Reply 101 carries a reason next to the result. The reason is sent for a success too, so the
// caller decides what it holds then.
std::shared_ptr<DataBuffer> ProtocolManager::DocFileDlResultResponse(int sequence, int result, std::string reason)
{
    auto m = NewMessage<ResponseMessage>(kFamily, 101, sequence);
    m->resultType = result;
    m->failReason = std::move(reason);
    return Finish(m);
}

std::shared_ptr<DataBuffer> ProtocolManager::DocFileUrlCancelRequest(int sequence)
{
    return Finish(NewMessage<MessageHeader>(kFamily, 2, sequence));
}

// Uses the same ResponseMessage as 101 but leaves failReason as NewMessage created it. Its number
// is 103, and no builder here makes a command 3.
std::shared_ptr<DataBuffer> ProtocolManager::DocFileRequestResultResponse(int sequence, int result)
{
    auto m = NewMessage<ResponseMessage>(kFamily, 103, sequence);
    m->resultType = result;
    return Finish(m);
}

std::shared_ptr<DataBuffer> ProtocolManager::DocFileLcxServerRequest(int sequence)
{
    return Finish(NewMessage<MessageHeader>(kFamily, 4, sequence));
}

// Reply 104 to the header-only request 4, giving the server address and port as separate fields
// without checking either.
std::shared_ptr<DataBuffer> ProtocolManager::DocFileLcxServerResponse(int sequence, std::string serverIp, int serverPort)
{
    auto m = NewMessage<LcxServerResponseMessage>(kFamily, 104, sequence);
    m->lcxServerIp = std::move(serverIp);
    m->lcxServerPort = serverPort;
    return Finish(m);
}

// The request and its response share DLFileTransferMessage but fill separate parts of it: this one
// sets state, clientIp and clientPort only. The server and file fields stay as NewMessage created
// them.
std::shared_ptr<DataBuffer> ProtocolManager::DocFileLcxFileshareRequest(int sequence, int state, std::string clientIp,
                                                                        int clientPort)
{
    auto m = NewMessage<DLFileTransferMessage>(kFamily, 5, sequence);
    m->state = state;
    m->clientIp = std::move(clientIp);
    m->clientPort = clientPort;
    return Finish(m);
}

// Fills the other half of the shared class and leaves state, clientIp and clientPort alone. A
// reader must use the command number, 5 or 105, to know which fields carry meaning.
std::shared_ptr<DataBuffer> ProtocolManager::DocFileLcxFileshareResponse(int sequence, int serverPort, int fileSize,
                                                                         std::string mimeType, std::string fileName,
                                                                         std::string fileMd5, std::string modelName,
                                                                         int source)
{
    auto m = NewMessage<DLFileTransferMessage>(kFamily, 105, sequence);
    m->serverPort = serverPort;
    // The int parameter bounds the size that can be reported, however wide the field is: with a
    // 32-bit int the largest is 2147483647. A value of -1 would arrive as -1.
    m->fileSize = fileSize;  // widened with its sign
    m->mimeType = std::move(mimeType);
    m->fileName = std::move(fileName);
    m->fileMd5 = std::move(fileMd5);
    m->modelName = std::move(modelName);
    m->source = source;
    return Finish(m);
}
