// The screen group's facade for the main program. One object serves both
// roles of a receiver in a group, in classes of their own with their own
// lock and thread rules:
// - host: accepts member receivers that connect to its command port with
//   device type 13 and broadcasts its desktop to them (ScreenGroupHostRole);
//   invites one member to share its screen to this screen or to the whole
//   group and shows it (ScreenGroupHostShares), reading the member list of
//   the first; the facade tells the second of every change of that list;
// - member (ScreenGroupMemberRole): connects to a host by address, port and
//   pin code and hands the connection to the member command client.
//
// Threads and locks:
// - GUI thread: the exported operations and the viewer's buttons.
//   Cmdhub's dispatch workers: ParseCmdMessage. Cmdhub's network thread:
//   CmdClientDisconnect, which only queues the member's removal for the
//   controller's disconnect worker (removing a member joins threads and must
//   not hold up the network thread). The connectors' threads: SocketBuilt,
//   handed to the role whose attempt reports. A view's KeyFrameWanted: its
//   video client's worker or its sink's threads. The views reach the
//   controller through their stream sources, which the host's shares end
//   when a share ends and when they close.
// - The facade keeps no state of its own under a lock: each class guards
//   its own. Lock order: the call guard (held while a Cmdhub call-back runs),
//   then either the host's members lock (with its membership lock before
//   it), or the host's shares lock, or the member role's lock: no two of
//   these three are held together (the shares read the member list without
//   their own lock). The disconnect queue's lock is held only to queue or
//   take a uuid.
// - Registrations with Cmdhub cannot be withdrawn: they go through a guard
//   that the destructor closes (waiting for calls in progress), so a
//   destroyed controller is never called.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "command/messages/MessageHeader.h"
#include "groupcast_export.h"
#include "platform/netinfo/NetworkInfo.h"
#include "screengroup/ScreenGroupDeskTopSync.h"
#include "screengroup/ScreenGroupTypes.h"
#include "screengroup/SocketBuilder.h"

namespace Avhub {
class VideoSourceDispatcher;
}
namespace screengroup {
class ScreenGroupHostRole;
class ScreenGroupHostShares;
class ScreenGroupMemberRole;
}

class GROUPCAST_EXPORT ScreenGroupController : public ISocketBuilder, public ScreenGroupUIObserver {
public:
    // The desktop stream of `dispatcher`; null: the process's desktop stream.
    explicit ScreenGroupController(Avhub::VideoSourceDispatcher* dispatcher = nullptr);
    ~ScreenGroupController() override;
    ScreenGroupController(const ScreenGroupController&) = delete;
    ScreenGroupController& operator=(const ScreenGroupController&) = delete;

    // Replaces the stored call-back. Right after construction.
    void RegisterCallback(ScreenGroupMessageCallback callback);
    // The connect page (member role); not owned.
    void RegisterObserver(ScreenGroupCmdTcpClientObserver* observer);
    // The host page; not owned. Waits for a membership report in progress.
    void RegisterServerObserver(ScreenGroupServerObserver* observer);

    ControllerStatus GetControllerStatu();
    // Number of members.
    int GetConnectingNums();
    // Number of members invited to share to this screen.
    int GetInvitingShareToMeNums();

    // Families 1 and 4 of every command client. Dispatch worker.
    void ParseCmdMessage(std::string clientIp, std::string clientUuid, char cmdType, char cmdNum,
                         std::shared_ptr<SDK_Message::MessageHeader> message);

    // The host role, as its person chose it on the pages: members are
    // accepted from StartScreenGroupServer until StopScreenGroupServer, which
    // disconnects every member and ends the broadcast.
    void StartScreenGroupServer();
    void StopScreenGroupServer();
    // Tells the member to leave (1/102); its removal follows its close.
    void SendDisconnectCmd(std::string uuid);
    // A command connection closed. Cmdhub's network thread; returns at once.
    void CmdClientDisconnect(std::string uuid);
    // Status 0 / 3 in any case; false when there is no member. The group
    // video server serves the members from StartBroadCast to StopBroadCast.
    bool StartBroadCast();
    bool StopBroadCast();

    // Member role: connects in the background within 60 s; true at once, the
    // outcome reaches the connect page.
    bool StartConnectToMainScreen(std::string& ip, unsigned short port, std::string& pinCode);
    // False when there is neither a connection nor an attempt.
    bool ClientDisConnect();

    // The viewer of a uuid's stream under `parent` (a QWidget*); on a member
    // the host's stream. GUI thread, after call-back kind 0.
    void CreateView(std::string uuid, bool create, void* parent);
    // The uuid's viewer (a Groupcast*), or null.
    void* GetView(std::string uuid);

    // Host role: invitations to share a member's screen.
    void InviteClientShareToMe(std::string uuid);
    void InviteClientShareToGroup(std::string uuid);
    void StopClientShareToMe(std::string uuid);
    void StopClientShareToGroup(std::string uuid);

private:
    class CallGuard;
    class DisconnectQueue;

    void DealSession(std::string clientIp, std::string clientUuid, char cmdType, char cmdNum,
                     std::shared_ptr<SDK_Message::MessageHeader> message);
    void DealRemoteScreen(std::string clientIp, std::string clientUuid, char cmdType, char cmdNum,
                          std::shared_ptr<SDK_Message::MessageHeader> message);
    void OnNewInfoChanged(NetworkInfo info);
    // A member leaves: the member list, then its shares. Not on Cmdhub's
    // network thread.
    void RemoveMember(const std::string& uuid);
    // The same for a closed command connection's uuid; a member back on a
    // new connection by then stays. The disconnect worker.
    void RemoveLeftMember(const std::string& uuid);

    void SocketBuilt(bool ok, ksnet::SOCKET sock, sockaddr peer, void* userData) override;

    void FullButtonClicked(bool full, std::string uuid) override;
    void KeyBoardButtonClicked(std::string uuid) override;
    void CloseButtonClicked(std::string uuid) override;
    void KeyFrameWanted(std::string uuid) override;

    std::shared_ptr<CallGuard> m_guard;
    // Both roles live as long as the controller; the destructor closes them
    // (joining their threads) before they are freed.
    std::unique_ptr<screengroup::ScreenGroupHostRole> m_host;
    std::unique_ptr<screengroup::ScreenGroupHostShares> m_shares;  // reads m_host's member list
    std::unique_ptr<screengroup::ScreenGroupMemberRole> m_member;
    // The disconnect worker and its queue of closed command connections' uuids.
    std::unique_ptr<DisconnectQueue> m_disconnects;
};
