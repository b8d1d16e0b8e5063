// FileShare (cmd type 20): a sender announces files, the receiver opens an
// upload point for them, and either side stops the transfer or reports its end.
#pragma once

#include <string>
#include <vector>

#include "command/messages/MessageHeader.h"

namespace SDK_FileShare {

// Cmd nums of cmd type 20, named after their messages.
enum CmdNum : int {
    ShareRequest = 1,
    ShareResponse = 101,
    Control = 2,
    Result = 3,
};

// One announced file.
class CMDHUB_EXPORT FileShareInfo {
public:
    FileShareInfo() = default;
    FileShareInfo(const FileShareInfo&) = default;
    FileShareInfo& operator=(const FileShareInfo&) = default;

    std::string fileName;  // the receiver stores the upload under this name
    int64_t fileSize = 0;
    std::string mimeType;
    std::string md5sum;
    std::string fileUrl;
    int32_t action = 0;    // 1 store the file, 2 unpack it as a zip archive
};

// 1: file share request from a sender (only ever read).
class CMDHUB_EXPORT ClientFileShareRequest : public SDK_Message::MessageHeader {
public:
    SDK_MESSAGE_OPERATIONS(ClientFileShareRequest)
    int32_t fileCount = 0;
    int32_t totalSize = 0;
    bool useCompress = false;
    std::vector<FileShareInfo> files;
};

// 101: the receiver's answer (only ever written): result 100 accepted with the
// upload point, 103 refused.
class CMDHUB_EXPORT ClientFileShareResponse : public SDK_Message::MessageHeader {
public:
    SDK_MESSAGE_OPERATIONS(ClientFileShareResponse)
    int32_t result = 0;
    std::string token;
    std::string url;
    std::string paramsKey;
};

// 2: stop a transfer.
class CMDHUB_EXPORT FileShareControlMessage : public SDK_Message::MessageHeader {
public:
    SDK_MESSAGE_OPERATIONS(FileShareControlMessage)
    int32_t command = 0;
    int32_t why = 0;
};

// 3: end-of-transfer report (100 done, 101 an upload failed on the receiver).
class CMDHUB_EXPORT FileShareResultMessage : public SDK_Message::MessageHeader {
public:
    SDK_MESSAGE_OPERATIONS(FileShareResultMessage)
    int32_t result = 0;
    int32_t receiveCount = 0;
    int32_t failCount = 0;
};

}  // namespace SDK_FileShare
