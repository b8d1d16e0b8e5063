// RemoteControl (cmd type 3): pointer, keyboard, touch and media-key input for
// the other side to inject, and the exchange of the UDP port it goes to. The
// mouse, key and keep-alive messages travel as one bare envelope per datagram.
#pragma once

#include <string>

#include "command/messages/MessageHeader.h"

namespace SDK_Control {

// Cmd nums of cmd type 3, named after their messages.
enum CmdNum : int {
    PortRequest = 1,
    PortResponse = 101,
    QuitRequest = 2,
    QuitResponse = 102,
    KeyboardText = 3,
    KeyboardBackspace = 4,
    LeftButtonPress = 21,
    LeftButtonRelease = 22,
    RightButtonPress = 23,
    RightButtonRelease = 24,
    MouseMove = 25,
    LeftClick = 26,
    RightClick = 27,
    LeftDoubleClick = 28,
    Wheel = 29,
    KeyboardPress = 30,
    Touch = 31,
    DirectionKey = 61,
    VolumeStep = 62,
    FunctionKey = 63,
    KeepAlive = 81,
};

// 1: asks a sender for the UDP port that takes its control input.
class CMDHUB_EXPORT ControlRequestMessage : public SDK_Message::MessageHeader {
public:
    SDK_MESSAGE_OPERATIONS(ControlRequestMessage)
    int32_t requestType = 0;
};

// 101: the UDP port for control input (0: none) and the touch state (1
// granted, 2 withdrawn).
class CMDHUB_EXPORT SocketPortMessage : public SDK_Message::ResponseMessage {
public:
    SDK_MESSAGE_OPERATIONS(SocketPortMessage)
    int32_t port = 0;
    int32_t touchState = 1;
};

// 3: keyboard text.
class CMDHUB_EXPORT KeyBoardTextMessage : public SDK_Message::MessageHeader {
public:
    SDK_MESSAGE_OPERATIONS(KeyBoardTextMessage)
    std::string content;
};

// 21 to 29: mouse. x and y are 0..65535 over the sender's picture. The class's
// own 32-bit timestamp (JSON "timestamp") hides the header's 64-bit one, which
// travels in the envelope; the two are independent.
class CMDHUB_EXPORT CoordinateMessage : public SDK_Message::MessageHeader {
public:
    SDK_MESSAGE_OPERATIONS(CoordinateMessage)
    int32_t timestamp = 0;
    bool enable = false;  // false: the injecting side ignores the message
    double x = 0;
    double y = 0;
};

// 30: key press (decoded only).
class CMDHUB_EXPORT KeyBoardPressMessage : public SDK_Message::MessageHeader {
public:
    SDK_MESSAGE_OPERATIONS(KeyBoardPressMessage)
    int32_t timestamp = 0;
    int32_t action = 0;
    int32_t keyCode = 0;
    int32_t metaState = 0;
    int32_t mPort = 0;
};

// 31: touch.
class CMDHUB_EXPORT TouchMessage : public SDK_Message::MessageHeader {
public:
    SDK_MESSAGE_OPERATIONS(TouchMessage)
    signed char Action = 0;
    int32_t TouchX = 0;
    int32_t TouchY = 0;
};

// 61: direction key.
class CMDHUB_EXPORT CursorMoveMessage : public SDK_Message::MessageHeader {
public:
    SDK_MESSAGE_OPERATIONS(CursorMoveMessage)
    int32_t timestamp = 0;
    int32_t direction = 0;
};

// 62: volume step.
class CMDHUB_EXPORT VolumeControlMessage : public SDK_Message::MessageHeader {
public:
    SDK_MESSAGE_OPERATIONS(VolumeControlMessage)
    int32_t timestamp = 0;
    int32_t increment = 0;
};

// 63: function key.
class CMDHUB_EXPORT FunctionKeyMessage : public SDK_Message::MessageHeader {
public:
    SDK_MESSAGE_OPERATIONS(FunctionKeyMessage)
    int32_t timestamp = 0;
    int32_t function = 0;
};

}  // namespace SDK_Control
