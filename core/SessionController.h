// The receiver's side of the session handshake: opens the command server when
// made, starts its network thread on request, answers every session connect
// request (1/1) with a description of this receiver (1/101) and every session
// disconnect request (1/2) with 1/102, both carrying the request's sequence.
//
// Threads: the constructor and StartTcpServer run on the GUI thread during
// start-up; ParseCmdMessage on the dispatcher's workers (several at once, and
// beside DeviceController's handler of the same message); ClientDisconnect on
// the command network thread. The controller keeps no state, so no lock.
#pragma once

#include <memory>
#include <string>

#include "command/messages/MessageHeader.h"
#include "core/DispatcherLink.h"
#include "corelet_export.h"

class CORELET_EXPORT SessionController {
public:
    // Binds the command port (published through AppState), then registers for
    // family 1 and for disconnects; the registrations reach the instance only
    // while it lives.
    SessionController();
    ~SessionController();
    SessionController(const SessionController&) = delete;
    SessionController& operator=(const SessionController&) = delete;

    // Starts the command network thread; from then on senders can connect.
    void StartTcpServer();

    void ParseCmdMessage(std::string clientIp, std::string clientUuid, char cmdType, char cmdNum,
                         std::shared_ptr<SDK_Message::MessageHeader> message);
    // Nothing to do: the session keeps no per-sender state.
    void ClientDisconnect(std::string clientUuid);

private:
    DispatcherLink<SessionController> m_dispatcherLink{this};
};
