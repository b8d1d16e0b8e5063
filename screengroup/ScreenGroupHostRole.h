// The host role of the screen group controller: the member list, the
// broadcast of this screen's desktop, invitations to share a member's screen
// and the views of shared screens.
//
// Command messages reach it from every command client of the receiver, not
// only from members, so:
// - the quit, key-frame and stream-start requests (4/3, 4/4, 4/7) are obeyed
//   only from members;
// - a desktop prepare answer (4/101) counts only from a member with a pending
//   invitation, and the host connects to that member's command-connection
//   address whatever video address the answer names (a different one is
//   logged and ignored);
// - members are admitted only from StartScreenGroupServer to
//   StopScreenGroupServer, and the desktop leaves only while the person
//   broadcasts: only then does the group video server serve the members'
//   addresses, and a 4/7 outside a broadcast starts nothing;
// - a member is what a command connection's current uuid announced: when the
//   connection gives that uuid up for another one or closes, the member goes
//   (page row and video allow-list entry with it), and a connect request
//   handled after that makes none.
//
// Everything the host keeps about one uuid (its invitation, the video
// connection being built or running, the view, its window count, its remote
// control and the threads that grant it) is one Share record: ending a share
// resets that record, and a member that leaves takes its record along.
//
// Threads:
// - GUI thread: the page's operations, CreateView/GetView, the view buttons.
// - A video client's worker or a view's sink opener: KeyFrameWanted.
// - Cmdhub's dispatch workers: DealSession, DealRemoteScreen.
// - The controller's disconnect worker (and the GUI thread, from
//   StopScreenGroupServer): RemoveMember.
// - A connector's thread: VideoSocketBuilt.
// - The group video server's worker: ScreenGroupTcpConnect/Disconnect, which
//   take no lock of this role (the server holds its item mutex meanwhile).
// - One remote-control starter thread per share: StartRemoteControl; joined
//   when the share ends (removing the uuid's UDP item wakes its wait).
//
// Locks, in this order:
// - m_membershipMutex orders each change of the member list together with
//   its report to the host page; it is held while the page is called, and
//   while Cmdhub's connection table is asked about a uuid (Cmdhub's network
//   thread holds that table's lock only to queue a removal, never waiting
//   for this one).
// - m_mutex guards everything else below (m_isServerStarted is also read
//   without it, and changed under it). Taken under it and only briefly: the
//   group video server's allow-list and port, a view feed's mutex (whose
//   holder, a video client's worker, never waits for m_mutex), a view's
//   plain setters, a connector's start. Made without it: the call-back and
//   the page, Cmdhub's sending, the dispatcher, UDPClientManager, AppState's
//   window count, and the deletion of anything that joins a thread (video
//   connections, connectors, starters).
// The member role's lock is never held together with these.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "command/messages/DataBuffer.h"
#include "command/messages/MessageHeader.h"
#include "screengroup/ScreenGroupConnectAttempt.h"
#include "screengroup/ScreenGroupController.h"
#include "screengroup/ScreenGroupTypes.h"
#include "screengroup/ScreenGroupVideoClient.h"

namespace Avhub {
class VideoSourceDispatcher;
}
class Groupcast;
class ScreenGroupTcpServerManager;

namespace screengroup {

class ScreenGroupHostRole {
public:
    // `viewObserver` gets the view buttons; `connectorObserver` the video
    // connections' reports (both the controller).
    ScreenGroupHostRole(Avhub::VideoSourceDispatcher* dispatcher, ScreenGroupUIObserver* viewObserver,
                        ISocketBuilder* connectorObserver);
    ~ScreenGroupHostRole();
    ScreenGroupHostRole(const ScreenGroupHostRole&) = delete;
    ScreenGroupHostRole& operator=(const ScreenGroupHostRole&) = delete;

    // Ends everything: connectors first (a report in progress may still add
    // a share), then every share's stream once, the starters, the server and
    // the members. Once, from the controller's destructor.
    void Close();

    void RegisterCallback(ScreenGroupMessageCallback callback);
    // Waits for a membership report in progress.
    void RegisterServerObserver(ScreenGroupServerObserver* observer);

    ControllerStatus GetControllerStatu();
    int GetConnectingNums();
    int GetInvitingShareToMeNums();

    void DealSession(std::string clientIp, std::string clientUuid,
                     const std::shared_ptr<SDK_Message::MessageHeader>& message);
    void DealRemoteScreen(std::string clientIp, std::string clientUuid, char cmdNum,
                          const std::shared_ptr<SDK_Message::MessageHeader>& message);

    void StartScreenGroupServer();
    void StopScreenGroupServer();
    void SendDisconnectCmd(const std::string& uuid);
    // Removes a member and everything of its shares. Not on Cmdhub's network
    // thread; without this role's locks.
    void RemoveMember(const std::string& uuid);
    bool StartBroadCast();
    bool StopBroadCast();

    void CreateView(const std::string& uuid, void* parent);
    void* GetView(const std::string& uuid);
    void InviteClientShareToMe(const std::string& uuid);
    void InviteClientShareToGroup(const std::string& uuid);
    void StopClientShareToMe(const std::string& uuid);
    void StopClientShareToGroup(const std::string& uuid);
    // A view's close button: ends the uuid's share whatever its kind.
    void CloseView(const std::string& uuid);
    // Call-back kind 1 for a view's full-screen button.
    void ReportFullScreen(const std::string& uuid, bool full);
    // Asks the sharer for a key frame (4/4) for its view. The video client's
    // worker (under its view feed's mutex) or the view's sink opener; takes
    // no lock of this role.
    void KeyFrameWanted(const std::string& uuid);

    // The report of a video connection attempt this role started.
    void VideoSocketBuilt(bool ok, ksnet::SOCKET sock, const sockaddr& peer, const ConnectTag* tag);
    void CallbackData(char* data, unsigned int length, unsigned int timestamp);

private:
    // Forwards a video connection's packets to the view attached later: the
    // connection's observer is fixed before its worker starts, the view is
    // made only when the main program answers the stream's start.
    class ViewFeed : public ScreenGroupVideoClientDataObserver {
    public:
        void Attach(ScreenGroupVideoClientDataObserver* view);
        void OnVideoData(unsigned char* data, int len) override;

    private:
        std::mutex m_mutex;
        ScreenGroupVideoClientDataObserver* m_view = nullptr;  // under m_mutex
    };

    // The host's video connection to one sharing member. The client goes
    // first on destruction: its worker is joined before the feed it calls is
    // freed.
    struct VideoLink {
        bool toMe = false;        // shared to this screen (else to the group)
        std::string ip;           // the member's server as the connection holds it
        unsigned short port = 0;
        ViewFeed feed;
        std::unique_ptr<ScreenGroupVideoClient> client;
    };

    struct RemoteStarter {
        std::atomic<bool> done{false};
        std::thread thread;
    };

    // Everything about one uuid, member or not (the page may invite any
    // uuid). Kinds are true for a share to this screen, false for one to
    // the group.
    struct Share {
        bool inviteToMe = false;      // counted by GetInvitingShareToMeNums
        std::optional<bool> pending;  // invitation sent, not yet answered
        std::optional<bool> accepted;  // accepted, its video connection being built
        // The latest video connection attempt; kept after its report (it
        // cannot be destroyed on its own thread) until replaced or the
        // member leaves.
        std::unique_ptr<ConnectAttempt> connector;
        std::unique_ptr<VideoLink> video;  // while the share's stream runs
        Groupcast* view = nullptr;         // belongs to its Qt parent
        bool viewToMe = false;             // the view's kind while it has no stream
        // The members told of this share to the group (4/107): they hear
        // of its end.
        std::vector<std::string> told;
        bool counted = false;              // the view counts as a shown window
        bool remoteGranted = false;        // the beats came before the view
        std::vector<std::unique_ptr<RemoteStarter>> starters;
    };

    enum class ShareKind { ToMe, ToGroup, Either };

    // What ending a share takes out of its record, ended without m_mutex.
    struct EndedShare {
        bool shown = false;  // it had a view or a video connection: kind 2
        bool counted = false;
        std::unique_ptr<VideoLink> video;
        std::vector<std::unique_ptr<RemoteStarter>> starters;
        std::vector<std::string> closeTo;  // told of the end (19/2)
    };

    // Under m_mutex.
    void CreateScreenGroupDeskTopSync(std::string& ip, std::string& uuid, std::string& deviceName,
                                      std::string& deviceVersion);
    void InitializeTcpServerManager();
    void ScreenGroupTcpConnect(std::string key);
    void ScreenGroupTcpDisconnect(std::string key);
    void DealPrepareResponse(const std::string& clientIp, const std::string& clientUuid,
                             const std::shared_ptr<SDK_Message::MessageHeader>& message);
    void StartRemoteControl(std::string uuid, std::string memberAddress);
    // A refused invitation, or one whose video connection could not be
    // built, ends; the page hears of it as a refusal.
    void EndRefusedShare(const std::string& uuid, bool toMe);

    // Ends what the uuid's record holds of that kind: its invitation, the
    // video connection being built, the running share. `answered`: the
    // sharer answered an invitation to the group, so it hears of the end
    // even when nothing else is left of it.
    void EndShare(const std::string& uuid, ShareKind kind, bool answered = false);
    // Under m_mutex: takes that kind out of the record (see EndShare).
    EndedShare TakeShareLocked(const std::string& uuid, Share& share, ShareKind kind, bool answered);
    // Without m_mutex: ends what TakeShareLocked took out.
    void FinishShare(const std::string& uuid, EndedShare ended);
    // Under m_mutex: erases the uuid's record when nothing is left in it.
    void ForgetIfEmptyLocked(const std::string& uuid);
    // Under m_mutex: uuids invited to share to this screen.
    int InvitedToMeLocked() const;
    // Under m_mutex: what runs, as the pages see it.
    ControllerStatus StatusLocked() const;
    // Under m_mutex.
    const ScreenGroupDeskTopSync* FindMemberLocked(const std::string& uuid) const;
    std::vector<std::string> MemberUuidsLocked() const;
    void UpdateAllowedAddressesLocked();

    void SendToClient(const std::string& uuid, const std::shared_ptr<DataBuffer>& buffer);
    void ReportStatus(ScreenGroupCallback::MessageType kind, const std::string& uuid, bool status);
    void ReportStreamEnded(const std::string& uuid);
    Avhub::VideoSourceDispatcher* Dispatcher();

    Avhub::VideoSourceDispatcher* const m_dispatcher;
    ScreenGroupUIObserver* const m_viewObserver;
    ISocketBuilder* const m_connectorObserver;

    std::mutex m_membershipMutex;
    std::mutex m_mutex;
    std::unique_ptr<ScreenGroupTcpServerManager> m_pTcpServerManager;
    std::vector<std::unique_ptr<ScreenGroupDeskTopSync>> m_screenGroupDeskTopSyncVector;  // joining order
    ScreenGroupServerObserver* m_pServerObserver = nullptr;
    std::atomic<bool> m_isServerStarted{false};
    bool m_broadcastStarted = false;      // StartBroadCast came and no StopBroadCast since
    bool m_isBroadcasting = false;        // so, while members are accepted: the members are served
    bool m_isWaitingVideoSocket = false;  // an accepted invitation's video connection is being built
    ScreenGroupVideoClient* m_pVideoClient = nullptr;  // the newest; owned by its share
    bool m_isInviteToMe = false;          // kind of the newest invitation
    ControllerStatus m_status = ControllerIdle;  // as last derived by GetControllerStatu
    ScreenGroupMessageCallback m_callback;
    std::map<std::string, Share> m_shares;  // by uuid
};

}  // namespace screengroup
