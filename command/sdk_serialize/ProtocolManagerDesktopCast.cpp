// Builders of cmd type 12 (DesktopCast): one class, request 101 and response 1.
#include "command/messages/CmdType.h"
#include "command/messages/DesktopCastMessages.h"
#include "command/sdk_serialize/BuilderSupport.h"
#include "command/sdk_serialize/ProtocolManager.h"

using builder::Finish;
using builder::NewMessage;
using SDK_DesktopCast::DesktopCastMessage;

// Sits outside the unnamed namespace but is still private to this source file, since constexpr
// implies internal linkage here.
constexpr int kFamily = static_cast<int>(CmdType::DesktopCast);

namespace {
// One body serves both directions, so a field added here reaches request and response alike;
// cmdNum is all that separates them. Strings are taken by value so that they can be moved from
// caller to message.
std::shared_ptr<DataBuffer> BuildDesktopCast(int cmdNum, int sequence, bool isCasting, std::string roomId,
                                             std::string ip, int port, int count)
{
    auto m = NewMessage<DesktopCastMessage>(kFamily, cmdNum, sequence);
    m->isCasting = isCasting;
    m->roomId = std::move(roomId);
    m->ip = std::move(ip);
    m->port = port;
    m->count = count;
    return Finish(m);
}
}  // namespace

// The request has the higher number, 101, so do not infer the direction from the usual pattern of
// adding 100 for a reply.
std::shared_ptr<DataBuffer> ProtocolManager::DesktopCastRequest(int sequence, bool isCasting, std::string roomId,
                                                                std::string ip, int port, int count)
{
    return BuildDesktopCast(101, sequence, isCasting, std::move(roomId), std::move(ip), port, count);
}

// Takes the same arguments as the request, and isCasting, roomId and the rest are sent from what
// the caller passes, not copied from a received request.
std::shared_ptr<DataBuffer> ProtocolManager::DesktopCastResponse(int sequence, bool isCasting, std::string roomId,
                                                                 std::string ip, int port, int count)
{
    return BuildDesktopCast(1, sequence, isCasting, std::move(roomId), std::move(ip), port, count);
}
