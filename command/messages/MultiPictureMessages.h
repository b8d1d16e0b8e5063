// Family 14: the upload of several pictures at once. Requests 14/1, 14/4 and
// 14/5 are header-only; 14/105 is the shared relay-server response.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <string>

#include "cmdhub_export.h"
#include "command/messages/MessageHeader.h"

namespace SDK_MultiPicture {

// Cmd nums of cmd type 14, named after their messages.
// 4 carries nothing, and nothing here builds or handles it.
enum CmdNum : int {
    CountRequest = 1,
    UploadRequest = 2,
    UnnamedRequest = 4,
    LcxServerRequest = 5,
    CountResponse = 101,
    UploadResponse = 102,
    DownloadResponse = 103,
    LcxServerResponse = 105,
};

// One picture of an upload request.
class CMDHUB_EXPORT MultiPicture {
public:
    int32_t port = 0;
    std::string uri;
    double maxZoomIn = 0.0;
    std::string md5;
};

// One picture that failed, with its own reason.
class CMDHUB_EXPORT FailedMultiPicture {
public:
    std::string uri;
    std::string failReason;
};

// 14/2: the pictures to upload.
class CMDHUB_EXPORT UploadRequestMessage : public SDK_Message::MessageHeader {
public:
    UploadRequestMessage() = default;
    explicit UploadRequestMessage(const std::shared_ptr<SDK_Message::MessageFrame>& frame);
    UploadRequestMessage(const UploadRequestMessage&) = default;
    UploadRequestMessage& operator=(const UploadRequestMessage&) = default;
    ~UploadRequestMessage() override;

    int32_t pictureCount = 0;  // carried as given: nothing ties it to pictures.size()
    std::list<MultiPicture> pictures;
};

// 14/101: how many pictures the receiver takes.
class CMDHUB_EXPORT CountResponseMessage : public SDK_Message::MessageHeader {
public:
    CountResponseMessage() = default;
    explicit CountResponseMessage(const std::shared_ptr<SDK_Message::MessageFrame>& frame);
    CountResponseMessage(const CountResponseMessage&) = default;
    CountResponseMessage& operator=(const CountResponseMessage&) = default;
    ~CountResponseMessage() override;

    int32_t supportCount = 0;
};

// 14/102: upload answer.
class CMDHUB_EXPORT UploadResponseMessage : public SDK_Message::ResponseMessage {
public:
    UploadResponseMessage() = default;
    explicit UploadResponseMessage(const std::shared_ptr<SDK_Message::MessageFrame>& frame);
    UploadResponseMessage(const UploadResponseMessage&) = default;
    UploadResponseMessage& operator=(const UploadResponseMessage&) = default;
    ~UploadResponseMessage() override;

    int32_t supportCount = 0;
};

// 14/103: download answer with the pictures that failed.
class CMDHUB_EXPORT DownloadResponseMessage : public SDK_Message::ResponseMessage {
public:
    DownloadResponseMessage() = default;
    explicit DownloadResponseMessage(const std::shared_ptr<SDK_Message::MessageFrame>& frame);
    DownloadResponseMessage(const DownloadResponseMessage&) = default;
    DownloadResponseMessage& operator=(const DownloadResponseMessage&) = default;
    ~DownloadResponseMessage() override;

    std::list<FailedMultiPicture> failPictures;
};

}  // namespace SDK_MultiPicture
