// AVStream (cmd type 6, a sender's screen) and Camera (cmd type 7, its camera):
// one set of classes; the cmd type alone tells the two families apart.
#pragma once

#include "command/messages/MessageHeader.h"

namespace SDK_AVStream {

// Cmd nums of cmd types 6 and 7 (the camera has the same nums), named after their messages.
enum CmdNum : int {
    ViewResponse = 1,
    StartRequest = 2,
    QuitRequest = 3,
    DisplayDirection = 4,
    TouchSwitchRequest = 6,
    RatioSwitchRequest = 7,
    PptStatusRequest = 9,
    PreviewDeny = 10,
    PreviewRotation = 11,
    ViewRequest = 101,
    StartResponse = 102,
    QuitResponse = 103,
    DisplaySizeResponse = 105,
    TouchSwitchResponse = 106,
    SoftKeyboardRequest = 108,
    PptOperateReport = 110,
    PreviewRequest = 111,
    PreviewExit = 112,
    KeyFrameRequest = 113,
};

// 2: start request.
class CMDHUB_EXPORT DisplayModeMessage : public SDK_Message::MessageHeader {
public:
    SDK_MESSAGE_OPERATIONS(DisplayModeMessage)
    int32_t displayMode = 0;
    int32_t authorizeMode = 0;
};

// 4: the sender's orientation and screen size.
class CMDHUB_EXPORT DisplayDirectionMessage : public SDK_Message::MessageHeader {
public:
    SDK_MESSAGE_OPERATIONS(DisplayDirectionMessage)
    int32_t orientation = 0;
    int32_t screenWidth = 0;
    int32_t screenHeight = 0;
};

// 6: touch-back on or off; travels as the integer 1 or 0.
class CMDHUB_EXPORT TouchRequestMessage : public SDK_Message::MessageHeader {
public:
    SDK_MESSAGE_OPERATIONS(TouchRequestMessage)
    bool toggle = false;
};

// 7: ratio switch; travels as the integer 1 or 0.
class CMDHUB_EXPORT RatioRequestMessage : public SDK_Message::MessageHeader {
public:
    SDK_MESSAGE_OPERATIONS(RatioRequestMessage)
    bool fill = false;
};

// 9: presentation status.
class CMDHUB_EXPORT PptStatusMessage : public SDK_Message::MessageHeader {
public:
    SDK_MESSAGE_OPERATIONS(PptStatusMessage)
    bool pptMode = false;
};

// 11 screen preview rotation, 111 screen preview request.
class CMDHUB_EXPORT PreviewDisplayModeMessage : public SDK_Message::MessageHeader {
public:
    SDK_MESSAGE_OPERATIONS(PreviewDisplayModeMessage)
    int32_t videoPort = 0;
    int32_t previewWidth = 0;
    int32_t previewHeight = 0;
    int32_t rotation = 0;
    int32_t bitrate = 0;
};

// 101: the receiver invites a sender to project.
class CMDHUB_EXPORT ViewClientMessage : public SDK_Message::MessageHeader {
public:
    SDK_MESSAGE_OPERATIONS(ViewClientMessage)
    int32_t bitrate = 0;
};

// 102: start response with the stream ports (resultType 1 accepted, -101 no
// window free).
class CMDHUB_EXPORT MediaPortMessage : public SDK_Message::ResponseMessage {
public:
    SDK_MESSAGE_OPERATIONS(MediaPortMessage)
    int32_t videoPort = 0;
    int32_t audioPort = 0;
    int32_t ctcpPort = 0;  // congestion feedback, beside the video port
    int32_t bitrate = 0;
};

// 105: the picture size the receiver wants.
class CMDHUB_EXPORT DisplaySizeMessage : public SDK_Message::MessageHeader {
public:
    SDK_MESSAGE_OPERATIONS(DisplaySizeMessage)
    int32_t screenWidth = 0;
    int32_t screenHeight = 0;
    bool keepSending = true;
    int32_t desireFps = 30;
};

// 106: touch switch response with the receiver's UDP port for touch-back.
class CMDHUB_EXPORT TouchbackPortMessage : public SDK_Message::ResponseMessage {
public:
    SDK_MESSAGE_OPERATIONS(TouchbackPortMessage)
    int32_t udpServerPort = 0;
};

// 110: presentation operation.
class CMDHUB_EXPORT PptOperateMessage : public SDK_Message::MessageHeader {
public:
    SDK_MESSAGE_OPERATIONS(PptOperateMessage)
    int32_t operate = 0;
};

}  // namespace SDK_AVStream
