// The screen group's facade for the main program. One object serves both
// roles of a receiver in a group:
// - host: accepts member receivers that connect to its command port with
//   device type 13, broadcasts its desktop to them, invites one member to
//   share its screen to this screen or to the whole group and shows it;
// - member: connects to a host by address, port and pin code and hands the
//   connection to the member command client.
//
// Command messages reach the controller from every command client of the
// receiver, not only from members, so:
// - the quit, key-frame and stream-start requests (4/3, 4/4, 4/7) are obeyed
//   only from members;
// - a desktop prepare answer (4/101) counts only from a member with a pending
//   invitation, and the host connects to that member's command-connection
//   address whatever video address the answer names (a different one is
//   logged and ignored);
// - members are admitted only in the host role (from StartScreenGroupServer
//   to StopScreenGroupServer), and the host's desktop leaves only while its
//   person broadcasts: only then does the group video server serve the
//   members' addresses, and a 4/7 outside a broadcast starts nothing;
// - a member is what a command connection's current uuid announced: when the
//   connection gives that uuid up for another one or closes, the member goes
//   (page row and video allow-list entry with it), and a connect request
//   handled after that makes none.
//
// Threads and locks:
// - GUI thread: the exported operations and the viewer's buttons.
//   Cmdhub's dispatch workers: ParseCmdMessage. Cmdhub's network thread:
//   CmdClientDisconnect, which only queues the member's removal for the
//   controller's disconnect worker (removing a member joins threads and must
//   not hold up the network thread). The connector's thread: SocketBuilt.
//   The group video server's thread: ScreenGroupTcpConnect/Disconnect. One
//   remote-control starter thread per share, owned and joined here.
// - m_membershipMutex, taken before m_mutex, orders each change of the
//   member list together with its report to the host page.
// - m_mutex guards every container, the status, the flags (m_isServerStarted
//   is read without it as well, and changed under it), and the owned
//   objects' pointers. The call-back, the
//   observers, Cmdhub's sending and dispatcher calls, and the deletion of
//   anything that joins a thread are made without it.
// - Registrations with Cmdhub cannot be withdrawn: they go through a guard
//   that the destructor closes (waiting for calls in progress), so a
//   destroyed controller is never called.
#pragma once

#include <atomic>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "command/messages/DataBuffer.h"
#include "command/messages/MessageHeader.h"
#include "groupcast_export.h"
#include "platform/netinfo/NetworkInfo.h"
#include "screengroup/ScreenGroupTypes.h"
#include "screengroup/SocketBuilder.h"

namespace Avhub {
class VideoSourceDispatcher;
}
class Groupcast;
class ScreenGroupCmdTcpClient;
class ScreenGroupTcpServerManager;
class ScreenGroupVideoClient;

// One member of the group.
class GROUPCAST_EXPORT ScreenGroupDeskTopSync {
public:
    const std::string& GetUuid() const { return m_uuid; }
    void SetUuid(std::string uuid) { m_uuid = std::move(uuid); }
    const std::string& GetIp() const { return m_ip; }
    void SetIp(std::string ip) { m_ip = std::move(ip); }
    const std::string& GetDeviceName() const { return m_deviceName; }
    void SetDeviceName(std::string name) { m_deviceName = std::move(name); }
    int GetVersion() const { return m_version; }
    void SetVersion(int version) { m_version = version; }

private:
    std::string m_uuid;        // the member's device uuid
    std::string m_ip;          // its command connection's address
    std::string m_deviceName;
    int m_version = 0;         // the device version text as a number
};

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
    enum class ConnectPurpose { HostCommand, MemberVideo };
    // The user data of one connection attempt; owned by the attempt's record,
    // so it is freed whether or not the connector ever reports.
    struct ConnectTag {
        ConnectPurpose purpose;
        std::string uuid;  // the invited member's (MemberVideo)
    };
    struct ConnectAttempt;
    struct VideoLink;
    struct RemoteStarter;
    class CallGuard;
    class DisconnectQueue;

    void DealSession(std::string clientIp, std::string clientUuid, char cmdType, char cmdNum,
                     std::shared_ptr<SDK_Message::MessageHeader> message);
    void DealRemoteScreen(std::string clientIp, std::string clientUuid, char cmdType, char cmdNum,
                          std::shared_ptr<SDK_Message::MessageHeader> message);
    void DealPrepareResponse(const std::string& clientIp, const std::string& clientUuid,
                             const std::shared_ptr<SDK_Message::MessageHeader>& message);
    // Under m_mutex.
    void CreateScreenGroupDeskTopSync(std::string& ip, std::string& uuid, std::string& deviceName,
                                      std::string& deviceVersion);
    void InitializeTcpServerManager();
    void ScreenGroupTcpConnect(std::string key);
    void ScreenGroupTcpDisconnect(std::string key);
    void CallbackData(char* data, unsigned int length, unsigned int timestamp);
    void StartConnect(std::string& ip, unsigned short port, int seconds, std::unique_ptr<ConnectTag> tag);
    void OnNewInfoChanged(NetworkInfo info);

    void SocketBuilt(bool ok, ksnet::SOCKET sock, sockaddr peer, void* userData) override;
    void VideoSocketBuilt(bool ok, ksnet::SOCKET sock, const sockaddr& peer, const std::string& uuid);
    void CommandSocketBuilt(bool ok, ksnet::SOCKET sock, const sockaddr& peer, ConnectTag* tag);

    void FullButtonClicked(bool full, std::string uuid) override;
    void KeyBoardButtonClicked(std::string uuid) override;
    void CloseButtonClicked(std::string uuid) override;
    void KeyFrameWanted(std::string uuid) override;

    // Remote-control starter body, one thread per share.
    void StartRemoteControl(std::string uuid, std::string memberAddress);
    // Removes a member and everything of its shares. Any thread but the
    // network thread; without m_mutex.
    void RemoveMember(const std::string& uuid);
    void SendToClient(const std::string& uuid, const std::shared_ptr<DataBuffer>& buffer);
    void ReportStatus(ScreenGroupCallback::MessageType kind, const std::string& uuid, bool status);
    void ReportStreamEnded(const std::string& uuid);
    // Under m_mutex: forgets the uuid's invitation of that kind while it is
    // unanswered or its video connection is being built (stopping that).
    void DropInvitationLocked(const std::string& uuid, bool toMe);
    // Under m_mutex: takes the uuid's share out of the containers (video
    // connection, view entry, window-count mark, pending grant); true when
    // it had a view or a video connection.
    bool TakeShareLocked(const std::string& uuid, std::unique_ptr<VideoLink>* link, bool* counted);
    // Without m_mutex: ends a share taken out, telling `closeTo` (19/2).
    void EndShare(const std::string& uuid, std::unique_ptr<VideoLink> link, bool counted,
                  const std::vector<std::string>& closeTo);
    // A video connection that could not be built ends its share.
    void EndFailedShare(const std::string& uuid, bool toMe);
    // Under m_mutex.
    bool IsMemberLocked(const std::string& uuid) const;
    void UpdateAllowedAddressesLocked();
    void ReapRemoteStartersLocked(std::vector<std::thread>& finished);
    Avhub::VideoSourceDispatcher* Dispatcher();

    Avhub::VideoSourceDispatcher* const m_dispatcher;
    std::shared_ptr<CallGuard> m_guard;

    // Serialises each change of the member list with its report to the host
    // page; taken before m_mutex. Held while the page is called.
    std::mutex m_membershipMutex;
    std::mutex m_mutex;
    std::unique_ptr<ScreenGroupTcpServerManager> m_pTcpServerManager;
    std::vector<std::unique_ptr<ScreenGroupDeskTopSync>> m_screenGroupDeskTopSyncVector;  // joining order
    ScreenGroupServerObserver* m_pServerObserver = nullptr;
    std::atomic<bool> m_isServerStarted{false};
    bool m_isBroadcasting = false;  // the person started the broadcast and has not stopped it
    bool m_isWaitingVideoSocket = false;  // an accepted invitation's video connection is being built
    ScreenGroupVideoClient* m_pVideoClient = nullptr;  // the newest; owned by m_videoClientMap
    bool m_isInviteToMe = false;          // kind of the newest invitation
    std::set<std::string> m_inviteToMeSet;
    // Invitations sent and not yet answered: uuid -> share to this screen.
    std::map<std::string, bool> m_pendingInvitations;
    // Accepted invitations whose video connection is being built.
    std::map<std::string, bool> m_acceptedShares;
    ControllerStatus m_status = ControllerIdle;
    std::string m_pinCode;
    std::unique_ptr<ConnectAttempt> m_pSocketBuilder;  // the member's command connection attempt
    std::map<std::string, std::unique_ptr<ConnectAttempt>> m_videoConnectors;  // by invited uuid
    // Shared so that a call into it runs without m_mutex while another
    // thread may replace it.
    std::shared_ptr<ScreenGroupCmdTcpClient> m_pCmdTcpClient;
    ScreenGroupCmdTcpClientObserver* m_pCmdClientObserver = nullptr;
    ScreenGroupMessageCallback m_callback;
    std::map<std::string, Groupcast*> m_viewMap;  // widgets belong to their Qt parent
    std::set<std::string> m_countedViews;  // views counted as shown screen-group windows
    std::map<std::string, std::unique_ptr<VideoLink>> m_videoClientMap;  // by sharing member
    // Remote control granted (beats came) before the uuid's view existed.
    std::set<std::string> m_remoteGranted;
    std::list<std::unique_ptr<RemoteStarter>> m_remoteStarters;

    // The disconnect worker and its queue of closed command connections' uuids.
    std::unique_ptr<DisconnectQueue> m_disconnects;
};
