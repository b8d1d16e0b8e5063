/*
 * Answers the session handshake. The constructor opens the server and binds both dispatcher
 * call-backs; the network thread starts only with StartTcpServer, so the handlers are in place
 * before a sender can connect. ParseCmdMessage filters by family and command, checks the message,
 * then builds the answer with ProtocolManager and sends it to the requesting uuid. Name, version
 * and uuid are read from AppState anew for each connect answer.
 */
#include "core/SessionController.h"

#include <exception>
#include <functional>
#include <vector>

#include "command/dispatch/MessageDispatcher.h"
#include "command/messages/CmdType.h"
#include "command/messages/DataBuffer.h"
#include "command/messages/SessionMessages.h"
#include "command/sdk_serialize/ProtocolManager.h"
#include "command/transport/CmdTcpManager.h"
#include "common/AppState.h"
#include "common/PlainPeerText.h"
#include "core/SendToClient.h"
#include "command/transport/PeerLog.h"
#include "platform/log/Logger.h"

using corelet::SendToClient;

namespace {

// What this receiver tells every sender about itself.
constexpr int kResultSuccess = 1;
constexpr int kReceiverType = 1;
constexpr int kMaxWindowCount = 9;  // the play window's grid
constexpr int kControlMode = 0;
// The function list of every answer, in this order.
const std::vector<int> kFunctions = {1, 4, 6, 7, 19, 666, 20};

}  // namespace

SessionController::SessionController()
{
    CmdTcpManager::GetInstance()->OpenTcpServer();
    MessageDispatcher* dispatcher = MessageDispatcher::GetInstance();
    dispatcher->RegisterMessageCallback(static_cast<char>(CmdType::Session),
                                        m_dispatcherLink.Bind(&SessionController::ParseCmdMessage));
    dispatcher->RegisterDisconnectCallback(m_dispatcherLink.Bind(&SessionController::ClientDisconnect));
}

SessionController::~SessionController() = default;

void SessionController::StartTcpServer()
{
    CmdTcpManager::GetInstance()->StartTcpServer();
    KSLOG(1) << "StartTcpServer";
}

void SessionController::ParseCmdMessage(std::string, std::string clientUuid, char cmdType, char cmdNum,
                                        std::shared_ptr<SDK_Message::MessageHeader> message)
{
    if (cmdType != static_cast<char>(CmdType::Session))
        return;
    // A call-back of the dispatcher's pool: nothing may leave it.
    try {
        // Other session commands leave before the message check, so they are not logged as wrong.
        if (cmdNum != SDK_Session::CmdNum::ConnectRequest && cmdNum != SDK_Session::CmdNum::DisconnectRequest)
            return;
        // A disconnect request needs only the header's sequence, so its class is not checked. A
        // connect request must have the right class although none of its own fields are read here.
        if (!message || (cmdNum == SDK_Session::CmdNum::ConnectRequest &&
                         !std::dynamic_pointer_cast<SDK_Session::ConnectRequestMessage>(message))) {
            KSLOG_PEER(3) << "Recv wrong msg";
            return;
        }
        // A request with sequence 7 is answered with 7 in either branch, which lets the sender
        // pair the two.
        const int sequence = static_cast<int>(message->sequence);
        if (cmdNum == SDK_Session::CmdNum::ConnectRequest) {
            // Every sender gets the same answer, screen-group members (type
            // 13) included; the device list alone leaves those out.
            AppState* state = AppState::GetInstance();
            // The arguments are matched by position alone: neighbouring ints such as
            // kMaxWindowCount and kControlMode could be swapped without a compile error. If no
            // message can be built, SendToClient logs it and the sender gets no answer.
            SendToClient(clientUuid, ProtocolManager::SessionConnectResponse(
                                 sequence, kResultSuccess, "", kReceiverType, state->GetClientName(),
                                 state->GetClientVersion(), state->GetUuid(), kMaxWindowCount, kControlMode, kFunctions,
                                 "", false, true, 10, 4, true, false));
        } else {
            SendToClient(clientUuid, ProtocolManager::SessionDisconnectResponse(sequence));
        }
    } catch (const std::exception& e) {
        // The number is cast because a char would be printed as a character.
        KSLOG_PEER(3) << "(1, " << static_cast<int>(cmdNum) << ") from " << LoggedPeerText(clientUuid)
                      << " failed: " << e.what();
    }
}

// The constructor binds this handler, so it has to exist even with an empty body.
void SessionController::ClientDisconnect(std::string) {}
