/*
 * Narrows a session message down by command number, class and device type, and returns the typed
 * request only when all three fit.
 */
#include "core/SenderRequest.h"

#include "command/transport/PeerLog.h"
#include "platform/log/Logger.h"

namespace corelet {

namespace {
// A screen-group member connects like an ordinary sender.
constexpr int kScreenGroupMemberType = 13;
}  // namespace

std::shared_ptr<SDK_Session::ConnectRequestMessage> SenderConnectRequest(
    char cmdNum, const std::shared_ptr<SDK_Message::MessageHeader>& message)
{
    if (cmdNum != SDK_Session::CmdNum::ConnectRequest)
        return nullptr;
    // The cast of a null message is null as well, so that case is also logged below.
    auto request = std::dynamic_pointer_cast<SDK_Session::ConnectRequestMessage>(message);
    if (!request) {
        KSLOG_PEER(3) << "Recv wrong msg";
        return nullptr;
    }
    if (request->deviceType == kScreenGroupMemberType)
        return nullptr;
    return request;
}

}  // namespace corelet
