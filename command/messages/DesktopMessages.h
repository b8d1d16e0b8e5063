// Desktop (cmd type 4): desktop sharing between a receiver and its peers
// (desktop sync of a sender, and a screen group's host and members).
#pragma once

#include <string>

#include "command/messages/MessageHeader.h"

namespace SDK_Desktop {

// Cmd nums of cmd type 4, named after their messages.
enum CmdNum : int {
    PrepareRequest = 1,
    PrepareResponse = 101,
    StartRequest = 2,
    QuitRequest = 3,
    QuitResponse = 103,
    KeyFrameRequest = 4,
    MarkState = 5,
    MarkMode = 6,
    StartDesktopSync = 7,
    NotifyStart = 107,
};

// 1: asks the peer to prepare sharing its desktop at a wanted size.
class CMDHUB_EXPORT RDRequestMessage : public SDK_Message::MessageHeader {
public:
    SDK_MESSAGE_OPERATIONS(RDRequestMessage)
    int32_t screenWidth = 0;
    int32_t screenHeight = 0;
};

// 101: where the peer's desktop stream is served and its encoded size.
class CMDHUB_EXPORT RDResponseMessage : public SDK_Message::ResponseMessage {
public:
    SDK_MESSAGE_OPERATIONS(RDResponseMessage)
    int32_t videoPort = 0;
    int32_t screenWidth = 0;
    int32_t screenHeight = 0;
    std::string videoIp;
};

// 2: desktop start request.
class CMDHUB_EXPORT CastStartMessage : public SDK_Message::MessageHeader {
public:
    SDK_MESSAGE_OPERATIONS(CastStartMessage)
    int32_t port = 0;
    std::string clientIp;
};

// 5: mark state (a flag, 0 or 1).
class CMDHUB_EXPORT MarkStateMessage : public SDK_Message::MessageHeader {
public:
    SDK_MESSAGE_OPERATIONS(MarkStateMessage)
    signed char state = 0;
};

// 6: mark mode (a flag, 0 or 1) and pen colour.
class CMDHUB_EXPORT MarkModeMessage : public SDK_Message::MessageHeader {
public:
    SDK_MESSAGE_OPERATIONS(MarkModeMessage)
    signed char mode = 0;
    int32_t penColor = 0;
};

// 7: a viewer starts desktop sync with the sharing side.
class CMDHUB_EXPORT ScreenGroupStartDeskTopSyncMessage : public SDK_Message::MessageHeader {
public:
    SDK_MESSAGE_OPERATIONS(ScreenGroupStartDeskTopSyncMessage)
    std::string clientIp;
    int32_t port = 0;
    std::string deviceId;
};

// 107: the host announces its desktop stream to its members.
class CMDHUB_EXPORT ScreenGroupNotifyStartMessage : public SDK_Message::MessageHeader {
public:
    SDK_MESSAGE_OPERATIONS(ScreenGroupNotifyStartMessage)
    std::string videoIp;
    int32_t videoPort = 0;
    std::string deviceIdentifier;
    std::string deviceName;
};

}  // namespace SDK_Desktop
