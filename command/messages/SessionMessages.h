// Session family (cmd type 1): a sender's session with the receiver and small
// state reports in both directions. Family 0 (Ping) has no classes of its own:
// every Ping is a plain SDK_Message::MessageHeader.
#pragma once

#include <list>
#include <string>
#include <vector>

#include "command/messages/MessageHeader.h"

namespace SDK_Session {

// Cmd nums of cmd type 1, named after their messages.
enum CmdNum : int {
    ConnectRequest = 1,
    ConnectResponse = 101,
    DisconnectRequest = 2,
    DisconnectResponse = 102,
    FullScreenRequest = 5,
    FullScreenReport = 105,
    DisplayCountReport = 106,
    PingSwitchOnRequest = 7,
    PingSwitchOffRequest = 8,
    ScreenLockReport = 110,
    UndefinedMessageReport = 111,
    ControlGrantReport = 112,
    ControlQuitRequest = 13,
    DeviceStateReport = 114,
    DeviceStateRequest = 15,
    MouseStateReport = 117,
    LockModeRequest = 18,
    LockModeReport = 118,
    FlexibleMessageReport = 66,
    FlexibleMessageResponse = 67,
    ModifyName = 103,
};

// A device record carried by the control grant, device report and device
// request messages.
class CMDHUB_EXPORT DeviceInfo {
public:
    class CMDHUB_EXPORT Function {
    public:
        Function() = default;
        Function(const Function&) = default;
        Function& operator=(const Function&) = default;

        int32_t type = 0;   // which function
        int32_t state = 0;  // its state
    };

    DeviceInfo() = default;
    DeviceInfo(const DeviceInfo&) = default;
    DeviceInfo(DeviceInfo&&) = default;
    DeviceInfo& operator=(const DeviceInfo&) = default;
    DeviceInfo& operator=(DeviceInfo&&) = default;
    ~DeviceInfo() = default;

    std::string identity;
    std::string name;
    int32_t type = 0;
    int32_t protoVersion = 0;
    std::string deviceVersion;
    std::list<Function> functions;
};

// 1/1: a sender opens its session; the command server keys the connection by
// deviceUuid.
class CMDHUB_EXPORT ConnectRequestMessage : public SDK_Message::MessageHeader {
public:
    SDK_MESSAGE_OPERATIONS(ConnectRequestMessage)
    std::string deviceName;
    int32_t deviceType = 0;
    std::string pinCode;
    int32_t connectType = 0;
    std::string deviceVersion;
    std::vector<int> functions;
    std::string deviceUuid;
    std::string originIp;
};

// 1/101: the receiver's answer to a connect request.
class CMDHUB_EXPORT ConnectResponseMessage : public SDK_Message::ResponseMessage {
public:
    SDK_MESSAGE_OPERATIONS(ConnectResponseMessage)
    int32_t receiverType = 0;
    std::string receiverName;
    std::string receiverVersion;
    std::string deviceUuid;
    int32_t maxWindowCount = 0;
    int32_t controlMode = 0;
    std::vector<int> functions;
    std::string flavor;
    bool touchable = false;
    bool supportKeyboard = true;
};

// 1/5 full-screen request, 1/105 full-screen report.
class CMDHUB_EXPORT FullScreenMessage : public SDK_Message::MessageHeader {
public:
    SDK_MESSAGE_OPERATIONS(FullScreenMessage)
    bool fullScreen = false;
};

// 1/106: number of projection windows shown.
class CMDHUB_EXPORT DisplayCountMessage : public SDK_Message::MessageHeader {
public:
    SDK_MESSAGE_OPERATIONS(DisplayCountMessage)
    int32_t numOfWindows = 0;
};

// 1/110: screen lock state; travels as the integer 1 or 0.
class CMDHUB_EXPORT ScreenLockMessage : public SDK_Message::MessageHeader {
public:
    SDK_MESSAGE_OPERATIONS(ScreenLockMessage)
    bool windowsLocked = false;
};

// 1/111: the receiver did not understand a message.
class CMDHUB_EXPORT UndefinedMessage : public SDK_Message::MessageHeader {
public:
    SDK_MESSAGE_OPERATIONS(UndefinedMessage)
    std::string message;
};

// 1/112: control grant report with the devices concerned.
class CMDHUB_EXPORT ControlGrantMessage : public SDK_Message::MessageHeader {
public:
    SDK_MESSAGE_OPERATIONS(ControlGrantMessage)
    bool granted = false;
    std::list<DeviceInfo> devices;
};

// 1/114: a device's state; the record's keys sit at the top level of the payload.
class CMDHUB_EXPORT DeviceReportMessage : public SDK_Message::MessageHeader {
public:
    SDK_MESSAGE_OPERATIONS(DeviceReportMessage)
    bool connected = false;  // true when built from a legacy frame
    DeviceInfo info;
};

// 1/15: asks for a device's state.
class CMDHUB_EXPORT DeviceRequestMessage : public SDK_Message::MessageHeader {
public:
    SDK_MESSAGE_OPERATIONS(DeviceRequestMessage)
    DeviceInfo info;
};

// 1/117: mouse plugged in or not.
class CMDHUB_EXPORT MouseStateMessage : public SDK_Message::MessageHeader {
public:
    SDK_MESSAGE_OPERATIONS(MouseStateMessage)
    bool isInsert = false;
};

// 1/18 lock mode request, 1/118 lock mode report.
class CMDHUB_EXPORT LockModeChangeMessage : public SDK_Message::MessageHeader {
public:
    SDK_MESSAGE_OPERATIONS(LockModeChangeMessage)
    bool lockMode = false;
};

// 1/66 flexible message report, 1/67 flexible message response.
class CMDHUB_EXPORT FlexibleMessage : public SDK_Message::MessageHeader {
public:
    SDK_MESSAGE_OPERATIONS(FlexibleMessage)
    std::string payload;
};

// 1/103: device name change; only the legacy frame codec carries it.
class CMDHUB_EXPORT ModifyNameMessage : public SDK_Message::MessageHeader {
public:
    SDK_MESSAGE_OPERATIONS(ModifyNameMessage)
    std::string deviceName;
};

}  // namespace SDK_Session
