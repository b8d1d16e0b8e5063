// The member role of the screen group controller: the connection to a host
// by address, port and pin code, handed to the member command client once
// built; that client then speaks to the host and keeps the view of its
// stream.
//
// Threads:
// - GUI thread: StartConnectToMainScreen, ClientDisConnect, Client and the
//   registrations.
// - The connector's thread: CommandSocketBuilt.
// - The member command client calls the connect page and its copy of the
//   call-back on threads of its own, without this role's lock.
//
// m_mutex guards every member below. A connector is started under it (its
// report waits for the lock and then finds its attempt in place); the
// command client is shared so that a call into it runs without the lock
// while another thread replaces it. The connect page is called, and a
// replaced connector or client (both join threads) ended and destroyed,
// without it. A replaced client is ended before its successor starts; a
// leave while that happens ends the successor too, before it is made.
// It is never held together with the host role's locks.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "screengroup/ScreenGroupConnectAttempt.h"
#include "screengroup/ScreenGroupTypes.h"

namespace Avhub {
class VideoSourceDispatcher;
}
class ScreenGroupCmdTcpClient;

namespace screengroup {

class ScreenGroupMemberRole {
public:
    // `connectorObserver` gets the connectors' reports (the controller).
    ScreenGroupMemberRole(Avhub::VideoSourceDispatcher* dispatcher, ISocketBuilder* connectorObserver);
    ~ScreenGroupMemberRole();
    ScreenGroupMemberRole(const ScreenGroupMemberRole&) = delete;
    ScreenGroupMemberRole& operator=(const ScreenGroupMemberRole&) = delete;

    // Ends the attempt, then the connection. Once, from the controller's
    // destructor.
    void Close();

    void RegisterCallback(ScreenGroupMessageCallback callback);
    void RegisterObserver(ScreenGroupCmdTcpClientObserver* observer);

    bool StartConnectToMainScreen(std::string& ip, unsigned short port, std::string& pinCode);
    bool ClientDisConnect();
    // The command client while this receiver is a member, else empty.
    std::shared_ptr<ScreenGroupCmdTcpClient> Client();

    // The report of a connection attempt this role started.
    void CommandSocketBuilt(bool ok, ksnet::SOCKET sock, const sockaddr& peer, const ConnectTag* tag);

private:
    void StartConnect(std::string& ip, unsigned short port, int seconds);
    // The report is of the latest attempt. Under m_mutex.
    bool IsCurrentLocked(const ConnectTag* tag) const;

    Avhub::VideoSourceDispatcher* const m_dispatcher;
    ISocketBuilder* const m_connectorObserver;

    std::mutex m_mutex;
    std::string m_pinCode;
    std::unique_ptr<ConnectAttempt> m_pSocketBuilder;  // the latest attempt
    std::shared_ptr<ScreenGroupCmdTcpClient> m_pCmdTcpClient;
    // ClientDisConnect came after the latest attempt began: its connection
    // makes no client, even one being handed over as the person left.
    bool m_left = false;
    ScreenGroupCmdTcpClientObserver* m_pCmdClientObserver = nullptr;
    ScreenGroupMessageCallback m_callback;
};

}  // namespace screengroup
