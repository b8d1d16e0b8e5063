/*
 * Builds remote control commands under cmd type 3 and two screen group commands under cmd type 19.
 * Set-up, quit and keyboard commands use the default form of Finish or HeaderOnly, while the
 * mouse, direction, volume, function key and keep-alive commands pass kDatagram to get the form
 * meant for UDP. The mouse builders all go through Mouse and differ only in command number. The
 * one input that is interpreted is the screen group port, which arrives as text and passes through
 * PortFromText.
 */
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "command/messages/RemoteControlMessages.h"
#include "command/messages/ScreenGroupMessages.h"
#include "command/sdk_serialize/BuilderSupport.h"
#include "command/sdk_serialize/ProtocolManager.h"

using builder::Finish;
using builder::HeaderOnly;
using builder::NewMessage;
using namespace SDK_Control;

namespace {
// The numbers under this type fall into groups: 1 to 4 with replies 101 and 102, mouse input from
// 21 to 29, function input from 61 to 63, and 81 for the keep-alive.
constexpr int kRemoteControl = 3;
// Only the two ScreenGroupServer builders at the end use this type; its number 2 is a close
// request, unlike number 2 under remote control.
constexpr int kScreenGroup = 19;
// Input messages go out as one bare envelope per UDP datagram.
constexpr bool kDatagram = false;

// Common body of the nine mouse commands. The action, such as press, release or move, is told by
// cmdNum alone, since the fields are the same for all: Mouse(21, 8, 1500, 1, 0.5, 0.25) is a left
// press with sequence 8, enable true and the position (0.5, 0.25).
std::shared_ptr<DataBuffer> Mouse(int cmdNum, int sequence, int timestamp, int enable, double x, double y)
{
    auto m = NewMessage<CoordinateMessage>(kRemoteControl, cmdNum, sequence);
    m->timestamp = timestamp;  // the class's own field; the header keeps the clock
    // Any non-zero value means true, so 2 and 1 give the same message.
    m->enable = enable != 0;
    // The coordinates are neither scaled nor clamped, so sender and reader must agree on their
    // range.
    m->x = x;
    m->y = y;
    // Without this argument the input would take the default form used by the set-up commands,
    // which is not the bare envelope a datagram carries.
    return Finish(m, kDatagram);
}

// atoi's reading (white space, sign, digits up to the first other character)
// without its undefined result on overflow: a number outside int gives 0.
int PortFromText(const std::string& text)
{
    // strtol sets errno on overflow but does not clear it on success. A stale ERANGE from an
    // earlier call would otherwise turn a good port into 0.
    errno = 0;
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    // Both tests are needed because the width of long varies. Where long has 64 bits, "3000000000"
    // parses without ERANGE and only the INT_MAX test rejects it; where long has 32 bits, the
    // value is capped and ERANGE is the only sign.
    if (errno == ERANGE || value < INT_MIN || value > INT_MAX)
        return 0;
    // The cast cannot lose anything after the tests above. It checks int, not the port range:
    // "5000abc" gives 5000, "abc" gives 0, and "70000" and "-1" come through as 70000 and -1.
    return static_cast<int>(value);
}
}  // namespace

std::shared_ptr<DataBuffer> ProtocolManager::RemoteControlPortRequest(int sequence, int requestType)
{
    auto m = NewMessage<ControlRequestMessage>(kRemoteControl, 1, sequence);
    m->requestType = requestType;
    return Finish(m);
}

// Reply 101 to the port request 1. Port and touchState are written even when resultType reports a
// failure.
std::shared_ptr<DataBuffer> ProtocolManager::RemoteControlPortResponse(int sequence, int resultType,
                                                                       std::string failReason, int port,
                                                                       int touchState)
{
    auto m = NewMessage<SocketPortMessage>(kRemoteControl, 101, sequence);
    m->resultType = resultType;
    m->failReason = std::move(failReason);
    m->port = port;
    m->touchState = touchState;
    return Finish(m);
}

std::shared_ptr<DataBuffer> ProtocolManager::RemoteControlQuitRequest(int sequence)
{
    return HeaderOnly(kRemoteControl, 2, sequence);
}

// Reply 102 to the quit request 2; quit is 3 and 103 in the stream and desktop families, so the
// numbers cannot be carried over.
std::shared_ptr<DataBuffer> ProtocolManager::RemoteControlQuitResponse(int sequence, int type)
{
    auto m = NewMessage<SDK_Message::CloseResponseMessage>(kRemoteControl, 102, sequence);
    m->type = type;
    return Finish(m);
}

// Text goes out in the default form, not as a datagram, although it is input too. The string is
// passed on whole, without splitting or limiting its length.
std::shared_ptr<DataBuffer> ProtocolManager::RemoteControlKeyboardTextRequest(int sequence, std::string content)
{
    auto m = NewMessage<KeyBoardTextMessage>(kRemoteControl, 3, sequence);
    m->content = std::move(content);
    return Finish(m);
}

// A backspace has its own command and is not sent as a character in the text of command 3.
std::shared_ptr<DataBuffer> ProtocolManager::RemoteControlKeyboardBackspaceRequest(int sequence)
{
    return HeaderOnly(kRemoteControl, 4, sequence);
}

// Press and release are separate commands, 21 and 22, and no button state is kept here. The caller
// must send both, in that order, or the peer sees an unfinished press.
std::shared_ptr<DataBuffer> ProtocolManager::RemoteControlMouseLeftBtnPress(int sequence, int timestamp, int enable,
                                                                            double x, double y)
{
    return Mouse(21, sequence, timestamp, enable, x, y);
}

std::shared_ptr<DataBuffer> ProtocolManager::RemoteControlMouseLeftBtnRelease(int sequence, int timestamp, int enable,
                                                                              double x, double y)
{
    return Mouse(22, sequence, timestamp, enable, x, y);
}

// Right button counterparts follow the left ones: 23 for press and 24 for release.
std::shared_ptr<DataBuffer> ProtocolManager::RemoteControlMouseRightBtnPress(int sequence, int timestamp, int enable,
                                                                             double x, double y)
{
    return Mouse(23, sequence, timestamp, enable, x, y);
}

std::shared_ptr<DataBuffer> ProtocolManager::RemoteControlMouseRightBtnRelease(int sequence, int timestamp, int enable,
                                                                               double x, double y)
{
    return Mouse(24, sequence, timestamp, enable, x, y);
}

std::shared_ptr<DataBuffer> ProtocolManager::RemoteControlMouseMoveRequest(int sequence, int timestamp, int enable,
                                                                           double x, double y)
{
    return Mouse(25, sequence, timestamp, enable, x, y);
}

// A click is one command of its own and is not built from the press and release messages 21 and
// 22.
std::shared_ptr<DataBuffer> ProtocolManager::RemoteControlMouseLeftBtnClick(int sequence, int timestamp, int enable,
                                                                            double x, double y)
{
    return Mouse(26, sequence, timestamp, enable, x, y);
}

std::shared_ptr<DataBuffer> ProtocolManager::RemoteControlMouseRightBtnClick(int sequence, int timestamp, int enable,
                                                                             double x, double y)
{
    return Mouse(27, sequence, timestamp, enable, x, y);
}

// The double click exists for the left button only; the numbers go from the right click, 27, to
// this 28.
std::shared_ptr<DataBuffer> ProtocolManager::RemoteControlMouseLeftBtnDClick(int sequence, int timestamp, int enable,
                                                                             double x, double y)
{
    return Mouse(28, sequence, timestamp, enable, x, y);
}

// The wheel reuses the coordinate message, which has no separate field for the amount turned, so
// whatever the caller means by the movement has to travel in x and y.
std::shared_ptr<DataBuffer> ProtocolManager::RemoteControlMouseWheelRequest(int sequence, int timestamp, int enable,
                                                                            double x, double y)
{
    return Mouse(29, sequence, timestamp, enable, x, y);
}

// Has no enable flag or position, so it uses its own message class instead of Mouse, but it sets a
// timestamp and the datagram form in the same way.
std::shared_ptr<DataBuffer> ProtocolManager::RemoteControlFuncDirectionRequest(int sequence, int timestamp,
                                                                               int direction)
{
    auto m = NewMessage<CursorMoveMessage>(kRemoteControl, 61, sequence);
    m->timestamp = timestamp;
    m->direction = direction;
    return Finish(m, kDatagram);
}

// The increment is passed on with its sign and without limits, so bounding the resulting volume is
// not done here.
std::shared_ptr<DataBuffer> ProtocolManager::RemoteControlFuncVolumeRequest(int sequence, int timestamp, int increment)
{
    auto m = NewMessage<VolumeControlMessage>(kRemoteControl, 62, sequence);
    m->timestamp = timestamp;
    m->increment = increment;
    return Finish(m, kDatagram);
}

// The function code is not checked against a list; an unknown number is sent as it is.
std::shared_ptr<DataBuffer> ProtocolManager::RemoteControlFuncFunctionRequest(int sequence, int timestamp,
                                                                              int function)
{
    auto m = NewMessage<FunctionKeyMessage>(kRemoteControl, 63, sequence);
    m->timestamp = timestamp;
    m->function = function;
    return Finish(m, kDatagram);
}

// Uses the datagram form like the input messages, so it fits the same UDP channel, but carries no
// timestamp field of its own.
std::shared_ptr<DataBuffer> ProtocolManager::RemoteControlUdpKeepAlive(int sequence)
{
    return HeaderOnly(kRemoteControl, 81, sequence, kDatagram);
}

// Names one session and two devices. All three are strings, so their order matters and the
// compiler cannot catch a mix-up of audio and video.
std::shared_ptr<DataBuffer> ProtocolManager::ScreenGroupServerCloseShareRequest(int sequence, std::string sessionId,
                                                                                std::string audioDeviceId,
                                                                                std::string videoDeviceId)
{
    auto m = NewMessage<SDK_ScreenGroup::SGCloseShareRequestMessage>(kScreenGroup, 2, sequence);
    m->sessionId = std::move(sessionId);
    m->audioDeviceId = std::move(audioDeviceId);
    m->videoDeviceId = std::move(videoDeviceId);
    return Finish(m);
}

// The port comes in as text but the field is a number. Text without leading digits, or a number
// outside int, is sent as port 0 and no error is returned, so a caller that needs to know must
// check the text first.
std::shared_ptr<DataBuffer> ProtocolManager::ScreenGroupServerStartRemoteControl(int sequence, std::string port)
{
    auto m = NewMessage<SDK_ScreenGroup::SGStartRemoteRequestMessage>(kScreenGroup, 103, sequence);
    m->port = PortFromText(port);
    return Finish(m);
}
