// ScreenGroup (cmd type 19): a screen-group host and its members about a
// member's share, on the member's command connection to the host.
#pragma once

#include <string>

#include "command/messages/MessageHeader.h"

namespace SDK_ScreenGroup {

// Cmd nums of cmd type 19, named after their messages.
// 1 and 104 are named after their pairs: nothing here builds or handles them.
enum CmdNum : int {
    StartShareRequest = 1,
    CloseShareRequest = 2,
    StartShareResponse = 101,
    CloseShareResponse = 102,
    StartRemoteRequest = 103,
    StartRemoteResponse = 104,
};

// 2: the member is to end its share.
class CMDHUB_EXPORT SGCloseShareRequestMessage : public SDK_Message::MessageHeader {
public:
    SDK_MESSAGE_OPERATIONS(SGCloseShareRequestMessage)
    std::string sessionId;
    std::string audioDeviceId;
    std::string videoDeviceId;
};

// 101: start share response. Its own resultType and failReason hide the
// inherited ones (which stay 0 and empty); the payload carries its own.
class CMDHUB_EXPORT SGStartShareResponseMessage : public SDK_Message::ResponseMessage {
public:
    SDK_MESSAGE_OPERATIONS(SGStartShareResponseMessage)
    int32_t resultType = 0;
    std::string failReason;
    int32_t videoPort = 0;
};

// 102: close share response; only "type" travels.
class CMDHUB_EXPORT SGCloseShareResponseMessage : public SDK_Message::ResponseMessage {
public:
    SDK_MESSAGE_OPERATIONS(SGCloseShareResponseMessage)
    int32_t type = 0;
};

// 103: the host's UDP remote-control port for this member.
class CMDHUB_EXPORT SGStartRemoteRequestMessage : public SDK_Message::MessageHeader {
public:
    SDK_MESSAGE_OPERATIONS(SGStartRemoteRequestMessage)
    int32_t port = 0;
};

}  // namespace SDK_ScreenGroup
