/*
 * Turns the arguments of stream and camera commands into finished DataBuffers under cmd types 6
 * and 7. A builder gets a message from NewMessage, which takes the cmd type, command number and
 * sequence, fills in the fields and passes it to Finish; commands that carry nothing but a
 * sequence go through HeaderOnly. The camera builders reuse the stream's message classes and
 * command numbers, so the cmd type alone tells the two families apart. No builder reads or changes
 * a member of ProtocolManager, so nothing here enforces an order of calls, and the sequence is
 * passed on just as the caller chose it.
 */
#include "command/messages/AVStreamMessages.h"
#include "command/sdk_serialize/BuilderSupport.h"
#include "command/sdk_serialize/ProtocolManager.h"

using builder::Finish;
using builder::HeaderOnly;
using builder::NewMessage;
using namespace SDK_AVStream;

namespace {
// Command numbers are reused across families: number 2 is built under both 6 and 7, so a wrong
// value here would turn a stream command into one of another family.
constexpr int kAVStream = 6;
// The camera builders use numbers 2, 3, 4, 102, 103 and 105, each with the same message class as
// the stream command of that number.
constexpr int kCamera = 7;

// Quit reply shared by both families, with command number 103 fixed here. All three parameters are
// ints, so swapped arguments would still compile: Quit(7, 12, 1) means cmd type 7, sequence 12 and
// a type field of 1.
std::shared_ptr<DataBuffer> Quit(int cmdType, int sequence, int type)
{
    auto m = NewMessage<SDK_Message::CloseResponseMessage>(cmdType, 103, sequence);
    m->type = type;
    return Finish(m);
}

// Shared by the stream and camera direction requests, which differ only in cmd type; the command
// number is 4 for both. Width and height are passed on as given and are not swapped to suit the
// orientation, so the caller must pass them as the peer should see them.
std::shared_ptr<DataBuffer> Direction(int cmdType, int sequence, int orientation, int screenWidth, int screenHeight)
{
    auto m = NewMessage<DisplayDirectionMessage>(cmdType, 4, sequence);
    m->orientation = orientation;
    m->screenWidth = screenWidth;
    m->screenHeight = screenHeight;
    return Finish(m);
}
}  // namespace

// The view pair is numbered the other way round from start, quit and touch switch: here the
// request is 101 and the response 1. Evening this out would change the command that is sent.
std::shared_ptr<DataBuffer> ProtocolManager::AVStreamViewRequest(int sequence, int bitrate)
{
    auto m = NewMessage<ViewClientMessage>(kAVStream, 101, sequence);
    m->bitrate = bitrate;
    return Finish(m);
}

std::shared_ptr<DataBuffer> ProtocolManager::AVStreamViewResponse(int sequence) { return HeaderOnly(kAVStream, 1, sequence); }

// Sets both modes, whereas CameraStartRequest builds the same message class and fills in
// displayMode alone.
std::shared_ptr<DataBuffer> ProtocolManager::AVStreamStartRequest(int sequence, int displayMode, int authorizeMode)
{
    auto m = NewMessage<DisplayModeMessage>(kAVStream, 2, sequence);
    m->displayMode = displayMode;
    m->authorizeMode = authorizeMode;
    return Finish(m);
}

// Answers command 2 with 102. No field depends on resultType: the ports, bitrate and reason are
// written whatever the result, so a caller reporting a failure still has to choose values for
// them.
std::shared_ptr<DataBuffer> ProtocolManager::AVStreamStartResponse(int sequence, int resultType, std::string failReason,
                                                                   int videoPort, int audioPort, int bitrate,
                                                                   unsigned short ctcpPort)
{
    auto m = NewMessage<MediaPortMessage>(kAVStream, 102, sequence);
    m->resultType = resultType;
    // The string came in by value, so the move takes this function's own copy and leaves the
    // caller's string alone. Do not read the parameter after this line.
    m->failReason = std::move(failReason);
    m->videoPort = videoPort;
    m->audioPort = audioPort;
    m->bitrate = bitrate;
    m->ctcpPort = ctcpPort;  // widened without sign: 65535 stays 65535
    return Finish(m);
}

std::shared_ptr<DataBuffer> ProtocolManager::AVStreamQuitRequest(int sequence) { return HeaderOnly(kAVStream, 3, sequence); }

// The type argument is a value carried in the message, not the cmd type, which is fixed to
// kAVStream here.
std::shared_ptr<DataBuffer> ProtocolManager::AVStreamQuitResponse(int sequence, int type)
{
    return Quit(kAVStream, sequence, type);
}

std::shared_ptr<DataBuffer> ProtocolManager::AVStreamDisplayDirectionRequest(int sequence, int orientation,
                                                                             int screenWidth, int screenHeight)
{
    return Direction(kAVStream, sequence, orientation, screenWidth, screenHeight);
}

// Despite the word Response, no builder here makes a number 5 request to go with this 105. The
// camera version sends the same number without keepSending and desireFps.
std::shared_ptr<DataBuffer> ProtocolManager::AVStreamDisplaySizeResponse(int sequence, int screenWidth,
                                                                         int screenHeight, bool keepSending,
                                                                         int desireFps)
{
    auto m = NewMessage<DisplaySizeMessage>(kAVStream, 105, sequence);
    m->screenWidth = screenWidth;
    m->screenHeight = screenHeight;
    m->keepSending = keepSending;
    m->desireFps = desireFps;
    return Finish(m);
}

std::shared_ptr<DataBuffer> ProtocolManager::AVStreamTouchSwitchRequest(int sequence, int toggle)
{
    auto m = NewMessage<TouchRequestMessage>(kAVStream, 6, sequence);
    // The field takes a yes or no, so any non-zero toggle counts as on: 1, 2 and -1 all give true
    // and only 0 gives false.
    m->toggle = toggle != 0;
    return Finish(m);
}

// Reply 106 to the touch switch request 6. The port is written even when resultType reports a
// failure, because nothing here links the two.
std::shared_ptr<DataBuffer> ProtocolManager::AVStreamTouchSwitchResponse(int sequence, int resultType,
                                                                         std::string failReason, int udpServerPort)
{
    auto m = NewMessage<TouchbackPortMessage>(kAVStream, 106, sequence);
    m->resultType = resultType;
    m->failReason = std::move(failReason);
    m->udpServerPort = udpServerPort;
    return Finish(m);
}

std::shared_ptr<DataBuffer> ProtocolManager::AVStreamRationSwitchRequest(int sequence, int fill)
{
    auto m = NewMessage<RatioRequestMessage>(kAVStream, 7, sequence);
    // Same reading as the touch toggle: 0 gives false and any other number true, so different
    // non-zero values cannot be told apart by the peer.
    m->fill = fill != 0;
    return Finish(m);
}

std::shared_ptr<DataBuffer> ProtocolManager::AVStreamSoftKeyboardRequest(int sequence)
{
    return HeaderOnly(kAVStream, 108, sequence);
}

// Takes a bool already, so unlike the touch and ratio switches it needs no comparison with 0.
std::shared_ptr<DataBuffer> ProtocolManager::AVStreamPPTStatusRequest(int sequence, bool pptMode)
{
    auto m = NewMessage<PptStatusMessage>(kAVStream, 9, sequence);
    m->pptMode = pptMode;
    return Finish(m);
}

// Number 110 carries the operation code unchecked; a code outside the peer's range is passed on as
// it is.
std::shared_ptr<DataBuffer> ProtocolManager::AVStreamPPTOperateReport(int sequence, int operate)
{
    auto m = NewMessage<PptOperateMessage>(kAVStream, 110, sequence);
    m->operate = operate;
    return Finish(m);
}

// Shares PreviewDisplayModeMessage with the rotation builder, and each fills only its own part.
// This one leaves rotation as NewMessage created it.
std::shared_ptr<DataBuffer> ProtocolManager::AVStreamScreenAskPreview(int sequence, int videoPort, int previewWidth,
                                                                      int previewHeight, int bitrate)
{
    auto m = NewMessage<PreviewDisplayModeMessage>(kAVStream, 111, sequence);
    m->videoPort = videoPort;
    m->previewWidth = previewWidth;
    m->previewHeight = previewHeight;
    m->bitrate = bitrate;
    return Finish(m);
}

std::shared_ptr<DataBuffer> ProtocolManager::AVStreamScreenPreviewExit(int sequence)
{
    return HeaderOnly(kAVStream, 112, sequence);
}

// Deny is number 10 while ask and exit are 111 and 112, so the preview commands do not form one
// run of numbers. The message has no field for a reason.
std::shared_ptr<DataBuffer> ProtocolManager::AVStreamScreenPreviewDeny(int sequence)
{
    return HeaderOnly(kAVStream, 10, sequence);
}

// Sends the preview size again along with the rotation, but leaves videoPort and bitrate as
// NewMessage created them. A reader of number 11 should therefore not take those two as new
// settings.
std::shared_ptr<DataBuffer> ProtocolManager::AVStreamScreenPreviewRotation(int sequence, int rotation,
                                                                           int previewWidth, int previewHeight)
{
    auto m = NewMessage<PreviewDisplayModeMessage>(kAVStream, 11, sequence);
    m->rotation = rotation;
    m->previewWidth = previewWidth;
    m->previewHeight = previewHeight;
    return Finish(m);
}

std::shared_ptr<DataBuffer> ProtocolManager::AVStreamScreenRequestKeyFrame(int sequence)
{
    return HeaderOnly(kAVStream, 113, sequence);
}

// Fills in displayMode only; authorizeMode, which the stream version sets in the same class, stays
// as NewMessage created it.
std::shared_ptr<DataBuffer> ProtocolManager::CameraStartRequest(int sequence, int displayMode)
{
    auto m = NewMessage<DisplayModeMessage>(kCamera, 2, sequence);
    m->displayMode = displayMode;
    return Finish(m);
}

// Narrower than the stream reply built from the same class: bitrate and ctcpPort are not
// parameters here and keep the values the new message starts with.
std::shared_ptr<DataBuffer> ProtocolManager::CameraStartResponse(int sequence, int resultType, std::string failReason,
                                                                 int videoPort, int audioPort)
{
    auto m = NewMessage<MediaPortMessage>(kCamera, 102, sequence);
    m->resultType = resultType;
    m->failReason = std::move(failReason);
    m->videoPort = videoPort;
    m->audioPort = audioPort;
    return Finish(m);
}

std::shared_ptr<DataBuffer> ProtocolManager::CameraQuitRequest(int sequence) { return HeaderOnly(kCamera, 3, sequence); }

std::shared_ptr<DataBuffer> ProtocolManager::CameraQuitResponse(int sequence, int type)
{
    return Quit(kCamera, sequence, type);
}

std::shared_ptr<DataBuffer> ProtocolManager::CameraDisplayDirectionRequest(int sequence, int orientation,
                                                                           int screenWidth, int screenHeight)
{
    return Direction(kCamera, sequence, orientation, screenWidth, screenHeight);
}

// Leaves keepSending and desireFps as NewMessage created them, so a change to their defaults in
// DisplaySizeMessage could alter this command but not the stream one.
std::shared_ptr<DataBuffer> ProtocolManager::CameraDisplaySizeResponse(int sequence, int screenWidth, int screenHeight)
{
    auto m = NewMessage<DisplaySizeMessage>(kCamera, 105, sequence);
    m->screenWidth = screenWidth;
    m->screenHeight = screenHeight;
    return Finish(m);
}
