// Family 9: showing a picture behind a URL, scaling and rotating it about a
// centre point, quitting, and the result of loading it. The class names keep
// their historic spelling ("Pictrue"): senders' code and ours share them.
// Quit (9/2) and relay server (9/6) requests are header-only; 9/101, 9/102 and
// 9/106 use the shared response bases.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "cmdhub_export.h"
#include "command/messages/MessageHeader.h"

namespace SDK_Picture {

// Cmd nums of cmd type 9, named after their messages.
enum CmdNum : int {
    UrlRequest = 1,
    UrlResponse = 101,
    PlayQuitRequest = 2,
    PlayQuitResponse = 102,
    PlayResultResponse = 103,
    ScaleRequest = 4,
    ScaleResponse = 104,
    RotateRequest = 5,
    RotateResponse = 105,
    LcxServerRequest = 6,
    LcxServerResponse = 106,
};

// 9/1: show the picture at uri.
class CMDHUB_EXPORT PictrueUrlMessage : public SDK_Message::MessageHeader {
public:
    PictrueUrlMessage() = default;
    explicit PictrueUrlMessage(const std::shared_ptr<SDK_Message::MessageFrame>& frame);
    PictrueUrlMessage(const PictrueUrlMessage&) = default;
    PictrueUrlMessage& operator=(const PictrueUrlMessage&) = default;
    ~PictrueUrlMessage() override;

    int32_t port = 0;
    int32_t animation = 0;
    double maxZoomIn = 0.0;
    std::string md5;
    std::string uri;
};

// 9/103: the result of loading the picture imageId.
class CMDHUB_EXPORT DLResultMessage : public SDK_Message::ResponseMessage {
public:
    DLResultMessage() = default;
    explicit DLResultMessage(const std::shared_ptr<SDK_Message::MessageFrame>& frame);
    DLResultMessage(const DLResultMessage&) = default;
    DLResultMessage& operator=(const DLResultMessage&) = default;
    ~DLResultMessage() override;

    std::string imageId;
};

// 9/4 request and 9/104 answer: scale about (centerX, centerY).
class CMDHUB_EXPORT PictrueScaleMessage : public SDK_Message::MessageHeader {
public:
    PictrueScaleMessage() = default;
    explicit PictrueScaleMessage(const std::shared_ptr<SDK_Message::MessageFrame>& frame);
    PictrueScaleMessage(const PictrueScaleMessage&) = default;
    PictrueScaleMessage& operator=(const PictrueScaleMessage&) = default;
    ~PictrueScaleMessage() override;

    double scale = 0.0;
    double centerX = 0.0;
    double centerY = 0.0;
    std::string imageId;
};

// 9/5 request and 9/105 answer: rotate about (centerX, centerY).
class CMDHUB_EXPORT PictrueRotateMessage : public SDK_Message::MessageHeader {
public:
    PictrueRotateMessage() = default;
    explicit PictrueRotateMessage(const std::shared_ptr<SDK_Message::MessageFrame>& frame);
    PictrueRotateMessage(const PictrueRotateMessage&) = default;
    PictrueRotateMessage& operator=(const PictrueRotateMessage&) = default;
    ~PictrueRotateMessage() override;

    double rotateAngle = 0.0;
    double centerX = 0.0;
    double centerY = 0.0;
    std::string imageId;
};

}  // namespace SDK_Picture
