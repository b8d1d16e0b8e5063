// The host role's invitations and shares: inviting a member to share its
// screen to this screen or to the whole group, the host's video connection
// to the sharer, the view of the shared screen with its remote control, and
// the end of a share. The member list is ScreenGroupHostRole's, read from
// here; the controller tells this class when a member left.
//
// A desktop prepare answer (4/101) counts only from a member with a pending
// invitation, and the host connects to that member's command-connection
// address whatever video address the answer names (a different one is
// logged and ignored).
//
// A share to the group is relayed: the sharer's group video server admits
// only its host, and the host serves the stream on to the other members from
// a relay of its own (ScreenGroupRelay) whose allow-list is those members'
// addresses; the 4/107 names the relay (the host's address as each member
// reaches it, the relay's port) with the sharer's uuid and name. A stranger
// gets nothing, during the share and after it: the relay goes with the share.
//
// Everything the host keeps about one uuid (its invitation, the video
// connection being built or running, the view, its window count, its remote
// control and the threads that grant it) is one Share record. A share ends in
// one place (EndShare), by its own kind, telling everyone that saw it: the
// sharer of a share to this screen that was shown, the sharer and every
// member told of a share to the group. A member that leaves takes its record
// along. A share also ends when its stream does: the sharer's group video
// server closed, reset or refused the host's connection, or its link went
// away without a FIN or an RST and did not come back (the connection's link
// watch, kGroupViewerWatch, rides a short outage out). The stream reports
// that on its own worker; the report goes to a worker of this class (the
// stream end worker), which ends the share as EndShare does, its 19/2 to
// the sharer included, if that very connection still runs it.
//
// The main program hears of a stream's start (kind 0) before its end (kind
// 2): the start is reported before the stream reads, and an end that comes
// while it is being reported leaves its kind 2 to that report. A view asked
// for while nothing of its uuid runs is one of its own that no record
// keeps (m_looseViews), which the main program deletes with the end.
//
// Threads:
// - GUI thread: the page's operations, CreateView/GetView, the view buttons.
// - A video client's worker or a view's sink threads: KeyFrameWanted.
// - Cmdhub's dispatch workers: DealPrepareResponse, RelayKeyFrameWanted;
//   MembersChanged from there and from the disconnect worker.
// - The controller's disconnect worker (and the GUI thread, from
//   StopScreenGroupServer): MemberLeft.
// - A connector's thread: VideoSocketBuilt.
// - One remote-control starter thread per share: StartRemoteControl; joined
//   when the share ends (removing the uuid's UDP item wakes its wait).
// - A video connection's worker: its end report, which only queues it.
//   The stream end worker: StreamEnded. Stopped after Close, which joins
//   every connection that could report.
//
// m_mutex guards everything below. Taken under it and only briefly: a view
// handle's lock (With; its other holders, the view's Attach and Detach,
// wait for nothing), a view's plain setters, a connector's creation and start (its
// thread reports through VideoSocketBuilt, which waits for m_mutex and then
// finds the attempt in place), a relay's creation (its group video server
// binds and starts its worker, which takes no lock of this class) and its
// allow-list. Made without it: a relay's key-frame request (the
// dispatcher's locks, then Cmdhub's sending), the call-back and the
// page, Cmdhub's sending, UDPClientManager, AppState's window count, the
// member list (ScreenGroupHostRole's locks), and the deletion of anything
// that joins a thread (video connections, connectors, starters, relays).
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "command/messages/MessageHeader.h"
#include "screengroup/ScreenGroupConnectAttempt.h"
#include "screengroup/ScreenGroupHostRole.h"
#include "screengroup/ScreenGroupHostSupport.h"
#include "screengroup/ScreenGroupTypes.h"
#include "screengroup/ScreenGroupVideoClient.h"

class GroupStream;
class GroupViewHandle;

namespace screengroup {

class ScreenGroupRelay;

class ScreenGroupHostShares {
public:
    // `members` is the host's member list; `viewObserver` gets the view
    // buttons; `connectorObserver` the video connections' reports (both the
    // controller).
    ScreenGroupHostShares(ScreenGroupHostRole* members, ScreenGroupUIObserver* viewObserver,
                          ISocketBuilder* connectorObserver);
    ~ScreenGroupHostShares();
    ScreenGroupHostShares(const ScreenGroupHostShares&) = delete;
    ScreenGroupHostShares& operator=(const ScreenGroupHostShares&) = delete;

    // Ends everything: connectors first (a report in progress may still add
    // a share), then every share once. Once, from the controller's
    // destructor.
    void Close();

    void RegisterCallback(ScreenGroupMessageCallback callback);

    // What runs of the shares, as the pages see it (1, 2 or 3).
    ControllerStatus GetControllerStatu();
    int GetInvitingShareToMeNums();

    // 4/101.
    void DealPrepareResponse(const std::string& clientIp, const std::string& clientUuid,
                             const std::shared_ptr<SDK_Message::MessageHeader>& message);
    // The member left: everything of its record ends.
    void MemberLeft(const std::string& uuid);
    // The member list changed: the relays serve the members as they are now.
    void MembersChanged();
    // A member's 4/4: the relay it may be watching asks its sharer for a key
    // frame.
    void RelayKeyFrameWanted(const std::string& uuid);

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
    // worker or the view's sink threads; takes no lock of this class.
    void KeyFrameWanted(const std::string& uuid);

    // The report of a video connection attempt this class started.
    void VideoSocketBuilt(bool ok, ksnet::SOCKET sock, const sockaddr& peer, const ConnectTag* tag);

private:
    // Hands the sharer's packets to the relay of a share to the group, if
    // any, then to the view's handle (which keeps them until the view is
    // made, when the main program answers the stream's start). Both are
    // fixed before the connection starts.
    class SharerTap : public ScreenGroupVideoClientDataObserver {
    public:
        void OnVideoData(unsigned char* data, int len) override;
        GroupViewHandle* view = nullptr;
        ScreenGroupRelay* relay = nullptr;
    };

    // The host's video connection to one sharing member with the handle of
    // the view it feeds. The stream goes first on destruction: its worker is
    // joined before the tap and relay it calls are freed.
    struct VideoLink {
        unsigned long long id = 0;  // this connection among all the class made
        bool announced = false;     // its kind 0 was reported and its stream started
        bool toMe = false;        // shared to this screen (else to the group)
        std::string ip;           // the member's server as the connection holds it
        unsigned short port = 0;
        std::shared_ptr<ScreenGroupRelay> relay;
        SharerTap tap;
        std::unique_ptr<GroupStream> stream;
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
        std::string memberIp;          // the sharer's command-connection address, once it accepted
        // The latest video connection attempt; kept after its report (it
        // cannot be destroyed on its own thread) until replaced or the
        // member leaves.
        std::unique_ptr<ConnectAttempt> connector;
        std::unique_ptr<VideoLink> video;  // while the share's stream runs
        // The handle of the view made for the main program (the widget
        // belongs to its Qt parent).
        std::shared_ptr<GroupViewHandle> view;
        bool viewToMe = false;             // the view's kind while it has no stream
        // The members told of this share to the group (4/107): they hear
        // of its end.
        std::vector<std::string> told;
        // A share to the group's relay, from its acceptance to its end.
        std::shared_ptr<ScreenGroupRelay> relay;
        bool counted = false;              // the view counts as a shown window
        bool remoteGranted = false;        // the beats came before the view
        std::vector<std::unique_ptr<RemoteStarter>> starters;
    };

    enum class ShareKind { ToMe, ToGroup, Either };

    // What ending a share takes out of its record, ended without m_mutex.
    struct EndedShare {
        bool shown = false;  // it had a view or a video connection: kind 2
        bool counted = false;
        std::unique_ptr<ConnectAttempt> connector;  // the whole record ended
        std::unique_ptr<VideoLink> video;
        std::shared_ptr<GroupViewHandle> view;
        std::vector<std::unique_ptr<RemoteStarter>> starters;
        std::vector<std::string> closeTo;  // told of the end (19/2)
        std::shared_ptr<ScreenGroupRelay> relay;
    };

    // A share's stream ended: which connection, and how.
    struct StreamEndReport {
        std::string uuid;
        unsigned long long link = 0;
        GroupStreamEnd why = GroupStreamEnd::Failed;
    };
    class StreamEndQueue;

    void StartRemoteControl(std::string uuid, std::string memberAddress);
    // The stream end worker: ends the share of the report's connection if
    // that connection still runs it (as EndShare would).
    void StreamEnded(const StreamEndReport& report);
    // A refused invitation, or one whose video connection could not be
    // built, ends: taken out under m_mutex, in the step that saw the
    // refusal (an invitation sent after it is a fresh one), then finished
    // without it; the page hears of it as a refusal.
    EndedShare TakeRefusedLocked(const std::string& uuid, Share& share, bool toMe);
    void FinishRefusedShare(const std::string& uuid, bool toMe, EndedShare ended);

    // Ends what the uuid's record holds of that kind: its invitation, the
    // video connection being built, the running share. `answered`: the
    // sharer answered an invitation to the group, so it hears of the end
    // even when nothing else is left of it.
    void EndShare(const std::string& uuid, ShareKind kind, bool answered = false);
    // Under m_mutex: takes that kind out of the record (see EndShare); the
    // whole record for Either.
    EndedShare TakeShareLocked(const std::string& uuid, Share& share, ShareKind kind, bool answered);
    // Without m_mutex: ends what TakeShareLocked took out.
    void FinishShare(const std::string& uuid, EndedShare ended);
    // Under m_mutex: erases the uuid's record when nothing is left in it.
    void ForgetIfEmptyLocked(const std::string& uuid);
    // Under m_mutex: the uuid's loose view, taken out (its source is ended
    // without the lock).
    std::shared_ptr<GroupViewHandle> TakeLooseViewLocked(const std::string& uuid);
    // Under m_mutex.
    int InvitedToMeLocked() const;
    ControllerStatus StatusLocked() const;
    // Under m_mutex: the relay's allow-list from the member list.
    void AllowMembersLocked(ScreenGroupRelay& relay, const std::string& sharerIp, const MemberList& members);

    ScreenGroupHostRole* const m_members;
    ScreenGroupUIObserver* const m_viewObserver;
    ISocketBuilder* const m_connectorObserver;

    std::mutex m_mutex;
    bool m_isWaitingVideoSocket = false;  // an accepted invitation's video connection is being built
    ScreenGroupVideoClient* m_pVideoClient = nullptr;  // the newest; owned by its share
    bool m_isInviteToMe = false;          // kind of the newest invitation
    ControllerStatus m_status = ControllerIdle;  // as last derived by GetControllerStatu
    HostCallback m_callback;
    std::map<std::string, Share> m_shares;  // by uuid
    // Views the main program asked for while no stream of their uuid ran
    // (see CreateView), by uuid; no share keeps them.
    std::map<std::string, std::shared_ptr<GroupViewHandle>> m_looseViews;
    unsigned long long m_membersVersion = 0;  // of the member list the relays serve
    std::atomic<unsigned long long> m_nextLinkId{1};
    std::unique_ptr<StreamEndQueue> m_streamEnds;
};

}  // namespace screengroup
