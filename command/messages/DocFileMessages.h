// Family 11: download of a document given by its URL (request, cancel,
// result), a relay server request and the file-share request and response of a
// file transferred through the relay server. Cancel (11/2) and relay server
// (11/4) requests are header-only; 11/101, 11/103 and 11/104 use the shared
// response bases.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "cmdhub_export.h"
#include "command/messages/MessageHeader.h"

namespace SDK_DocFile {

// Cmd nums of cmd type 11, named after their messages.
enum CmdNum : int {
    DownloadRequest = 1,
    DownloadResponse = 101,
    CancelRequest = 2,
    RequestResultResponse = 103,
    RelayServerRequest = 4,
    RelayServerResponse = 104,
    FileTransferRequest = 5,
    FileTransferResponse = 105,
};

// 11/1: download the document at uri.
class CMDHUB_EXPORT DLRequestMessage : public SDK_Message::MessageHeader {
public:
    DLRequestMessage() = default;
    explicit DLRequestMessage(const std::shared_ptr<SDK_Message::MessageFrame>& frame);
    DLRequestMessage(const DLRequestMessage&) = default;
    DLRequestMessage& operator=(const DLRequestMessage&) = default;
    ~DLRequestMessage() override;

    int32_t port = 0;
    bool open = false;  // an integer 1 or 0 on the wire
    std::string uri;
    std::string name;
    std::string md5;
};

// 11/5 request and 11/105 response: a file carried by the relay server.
class CMDHUB_EXPORT DLFileTransferMessage : public SDK_Message::MessageHeader {
public:
    DLFileTransferMessage() = default;
    explicit DLFileTransferMessage(const std::shared_ptr<SDK_Message::MessageFrame>& frame);
    DLFileTransferMessage(const DLFileTransferMessage&) = default;
    DLFileTransferMessage& operator=(const DLFileTransferMessage&) = default;
    ~DLFileTransferMessage() override;

    int32_t serverPort = 0;
    int64_t fileSize = 0;
    std::string mimeType;
    std::string fileName;
    std::string fileMd5;
    std::string modelName;
    int32_t source = 0;  // 0 like the other numbers: the 11/5 builder never sets it
    int32_t state = -1;  // -1 only until a payload is read: a parsed payload without "state" reads 0
    std::string clientIp;
    int32_t clientPort = 0;
};

}  // namespace SDK_DocFile
