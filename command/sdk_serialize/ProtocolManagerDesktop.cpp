/*
 * Builds the buffers for desktop casting under cmd type 4 and for file sharing under cmd type 20.
 * In both families the arguments go into a message from NewMessage, and Finish turns it into the
 * DataBuffer that is returned; the desktop quit and key frame requests need only HeaderOnly. The
 * two families number their commands separately, so 2, 3 and 101 occur in both with different
 * message classes. The builders keep no state, and the caller supplies the sequence.
 */
#include "command/messages/DesktopMessages.h"
#include "command/messages/FileShareMessages.h"
#include "command/sdk_serialize/BuilderSupport.h"
#include "command/sdk_serialize/ProtocolManager.h"

using builder::Finish;
using builder::HeaderOnly;
using builder::NewMessage;
using namespace SDK_Desktop;
using namespace SDK_FileShare;

namespace {
// Goes with command numbers 1 to 7, 101, 103 and 107 below.
constexpr int kDesktop = 4;
// Goes with command numbers 2, 3 and 101 below. Number 101 under type 4 is the prepare response,
// so pairing it with the wrong constant would send a different command.
constexpr int kFileShare = 20;
}  // namespace

std::shared_ptr<DataBuffer> ProtocolManager::DesktopPrepareRequest(int sequence, int screenWidth, int screenHeight)
{
    auto m = NewMessage<RDRequestMessage>(kDesktop, 1, sequence);
    m->screenWidth = screenWidth;
    m->screenHeight = screenHeight;
    return Finish(m);
}

// Reply 101 to the prepare request 1. The size here is a separate argument and is not compared
// with the size requested, so the two may differ. The address and port are written for a failed
// result as well.
std::shared_ptr<DataBuffer> ProtocolManager::DesktopPrepareResponse(int sequence, int resultType,
                                                                    std::string failReason, int screenWidth,
                                                                    int screenHeight, int videoPort,
                                                                    std::string videoIp)
{
    auto m = NewMessage<RDResponseMessage>(kDesktop, 101, sequence);
    m->resultType = resultType;
    m->failReason = std::move(failReason);
    m->screenWidth = screenWidth;
    m->screenHeight = screenHeight;
    m->videoPort = videoPort;
    m->videoIp = std::move(videoIp);
    return Finish(m);
}

// Names the address and port as the caller gives them; neither is checked for form or range.
std::shared_ptr<DataBuffer> ProtocolManager::DesktopStartRequest(int sequence, std::string clientIp, int port)
{
    auto m = NewMessage<CastStartMessage>(kDesktop, 2, sequence);
    m->clientIp = std::move(clientIp);
    m->port = port;
    return Finish(m);
}

std::shared_ptr<DataBuffer> ProtocolManager::DesktopQuitRequest(int sequence) { return HeaderOnly(kDesktop, 3, sequence); }

// Reply 103 to the quit request 3, built from the same CloseResponseMessage that other families
// use for their quit replies.
std::shared_ptr<DataBuffer> ProtocolManager::DesktopQuitResponse(int sequence, int type)
{
    auto m = NewMessage<SDK_Message::CloseResponseMessage>(kDesktop, 103, sequence);
    m->type = type;
    return Finish(m);
}

std::shared_ptr<DataBuffer> ProtocolManager::DesktopKeyFrameRequest(int sequence)
{
    return HeaderOnly(kDesktop, 4, sequence);
}

std::shared_ptr<DataBuffer> ProtocolManager::DesktopMarkStateMsg(int sequence, bool state)
{
    auto m = NewMessage<MarkStateMessage>(kDesktop, 5, sequence);
    // The field is a number, so the bool is written out as 1 or 0.
    m->state = state ? 1 : 0;
    return Finish(m);
}

// The pen colour is sent even when mode is false, so the caller must pass some value when
// switching marking off.
std::shared_ptr<DataBuffer> ProtocolManager::DesktopMarkModeMsg(int sequence, bool mode, int penColor)
{
    auto m = NewMessage<MarkModeMessage>(kDesktop, 6, sequence);
    m->mode = mode ? 1 : 0;
    m->penColor = penColor;
    return Finish(m);
}

// The strings are non-const references, so a caller needs named std::string objects and cannot
// pass a literal or a temporary. They are copied, not moved, which leaves the caller's strings
// unchanged; a move here would empty them behind the caller's back.
std::shared_ptr<DataBuffer> ProtocolManager::ScreenGroupStartDeskTopSyncMsg(int sequence, std::string& clientIp,
                                                                            int port, std::string& deviceId)
{
    auto m = NewMessage<ScreenGroupStartDeskTopSyncMessage>(kDesktop, 7, sequence);
    m->clientIp = clientIp;
    m->port = port;
    m->deviceId = deviceId;
    return Finish(m);
}

// Number 107 also takes its strings by reference and copies them. The identifier comes before the
// name, and both have the same type, so swapping them would not be caught by the compiler.
std::shared_ptr<DataBuffer> ProtocolManager::ScreenGroupNotifyStartDeskTopSyncMsg(int sequence, std::string& videoIp,
                                                                                  int videoPort,
                                                                                  std::string& deviceIdentifier,
                                                                                  std::string& deviceName)
{
    auto m = NewMessage<ScreenGroupNotifyStartMessage>(kDesktop, 107, sequence);
    m->videoIp = videoIp;
    m->videoPort = videoPort;
    m->deviceIdentifier = deviceIdentifier;
    m->deviceName = deviceName;
    return Finish(m);
}

// Token, url and key are written whatever result says. They arrive by value and are moved on, so
// the caller's own strings stay intact.
std::shared_ptr<DataBuffer> ProtocolManager::FileShareResponse(int sequence, int result, std::string token,
                                                               std::string url, std::string paramsKey)
{
    auto m = NewMessage<ClientFileShareResponse>(kFileShare, 101, sequence);
    m->result = result;
    m->token = std::move(token);
    m->url = std::move(url);
    m->paramsKey = std::move(paramsKey);
    return Finish(m);
}

// Both codes go out as given; why is sent with each command, so a caller with no reason still has
// to pick a number.
std::shared_ptr<DataBuffer> ProtocolManager::FileShareControlMsg(int sequence, int command, int why)
{
    auto m = NewMessage<FileShareControlMessage>(kFileShare, 2, sequence);
    m->command = command;
    m->why = why;
    return Finish(m);
}

// The two counts are independent inputs: they are neither added up nor checked against result.
std::shared_ptr<DataBuffer> ProtocolManager::FileShareResultMsg(int sequence, int result, int receiveCount,
                                                                int failCount)
{
    auto m = NewMessage<FileShareResultMessage>(kFileShare, 3, sequence);
    m->result = result;
    m->receiveCount = receiveCount;
    m->failCount = failCount;
    return Finish(m);
}
