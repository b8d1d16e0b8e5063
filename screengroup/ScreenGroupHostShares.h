// The host's invitations and shares: a member invited to share its screen
// to this screen or to the whole group, the host's video connection to it,
// the view of the shared screen with its remote control, and the share's
// end. The member list is ScreenGroupHostRole's; the controller tells this
// class when it changed and when a member left.
//
// A desktop prepare answer (4/101) counts only from a member invited and not
// answered yet, and the host connects to that member's command-connection
// address whatever video address the answer names. A share to the group
// reaches the other members through this host: the sharer's group video
// server admits only its host, and every other member (also one at the
// sharer's address, a second receiver behind its NAT) is told (4/107) of a
// relay of this host (ScreenGroupRelay) that serves the members known at
// each address and goes with the share. A member hears of a share's start
// before its end (19/2), however close the two come.
//
// The relay is fed first, on the video connection's worker; the host's own
// view of a share to the group gets the packets after it on a thread of its
// own (ViewFeeder), so a view that stalls (the host's X server stopped, a
// hung compositor) costs the members no picture. Every key frame of a share
// to the group, the host's own view's too, is asked through the relay's
// pacer: the host's view asks the sharer no more often than the room may.
//
// Every end of a share goes through one end, whatever brings it (the page,
// the view's close button, a refusal, a connection that could not be built,
// the end of its stream, the member's leaving), and tells everyone who saw
// it: the sharer of a shown share to this screen; the sharer and every
// member told of a share to the group. The stream ends only as its video
// connection says (ScreenGroupVideoClient with kGroupViewerWatch: closed,
// reset, its link lost, or pictures away for that watch's bound); a sharer
// that is busy or stopped while its link answers ends nothing here. The main
// program hears of a stream's start (kind 0) before its end (kind 2).
#pragma once

#include <atomic>
#include <functional>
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
class Groupcast;
class QWidget;
namespace SDK_Desktop {
class RDResponseMessage;
}

namespace screengroup {

class ScreenGroupRelay;

// m_mutex guards the shares. Taken under it and only briefly: a view
// handle's lock (its other holders, the view's Attach and Detach, wait for
// nothing), a view's plain setters, a connector's creation and start (its
// report waits for m_mutex), a relay's creation (its server binds and starts
// a worker that takes no lock of this class) and its allow-list, the end
// worker's queue, a view feeder's start. Made without it: a relay's
// key-frame request, the call-back and the page, Cmdhub's sending,
// UDPClientManager, AppState's window count, the member list
// (ScreenGroupHostRole's locks), and the
// deletion of anything that joins a thread (video connections, connectors,
// remote-control starters, relays, view feeders). m_tellMutex is taken
// before m_mutex, and held while a share's start (4/107) or end (19/2) is
// sent to its members.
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

    // Ends everything: connectors first (a report in progress may still
    // install a stream), then every share once. Once, from the controller's
    // destructor.
    void Close();

    void RegisterCallback(ScreenGroupMessageCallback callback);

    // What runs of the shares, as the pages see it (1, 2 or 3). Any thread.
    ControllerStatus GetControllerStatu();
    int GetInvitingShareToMeNums();

    // 4/101. Cmdhub's dispatch workers.
    void DealPrepareResponse(const std::string& clientIp, const std::string& clientUuid,
                             const std::shared_ptr<SDK_Message::MessageHeader>& message);
    // The member left: its share ends, told to the others. The controller's
    // disconnect worker, or the GUI thread from StopScreenGroupServer.
    void MemberLeft(const std::string& uuid);
    // The member list changed: the relays serve the members as they are now.
    // A dispatch worker or the disconnect worker.
    void MembersChanged();
    // A member's 4/4: the relay it may be watching asks its sharer for a key
    // frame, through the relay's pacer. A dispatch worker.
    void RelayKeyFrameWanted(const std::string& uuid);

    // The main program's view of the uuid's share, made once on the handle
    // its stream feeds (what came before is kept there), or on one of its own
    // while the share has no stream yet. A view asked for when no share of
    // the uuid runs (its share ended before the main program got to its
    // start, and that end follows) is one of its own that only GetView
    // finds; the main program deletes it with that end. GUI thread.
    void CreateView(const std::string& uuid, void* parent);
    void* GetView(const std::string& uuid);
    // The page's operations, GUI thread. An invitation of a uuid whose share
    // is of the other kind ends that share first; one of the same kind
    // keeps its running stream until the new connection replaces it.
    void InviteClientShareToMe(const std::string& uuid);
    void InviteClientShareToGroup(const std::string& uuid);
    void StopClientShareToMe(const std::string& uuid);
    void StopClientShareToGroup(const std::string& uuid);
    // A view's close button: ends the uuid's share whatever its kind.
    void CloseView(const std::string& uuid);
    // Call-back kind 1 for a view's full-screen button.
    void ReportFullScreen(const std::string& uuid, bool full);
    // Asks the sharer for a key frame (4/4) for its view; for a share to the
    // group through its relay's pacer. The view's feeding thread or its sink
    // threads; takes m_mutex only to find the relay.
    void KeyFrameWanted(const std::string& uuid);

    // The report of a video connection attempt this class started. The
    // connector's thread, which ends nothing itself (ending a share joins
    // its connector): a failure goes to the end worker.
    void VideoSocketBuilt(bool ok, ksnet::SOCKET sock, const sockaddr& peer, const ConnectTag* tag);

private:
    // Where one uuid's share stands. Invited: 4/1 sent, not answered.
    // Connecting: accepted, its video connection being built. Running: its
    // stream stands. Ending: ended, and taken out of the table to be
    // finished without m_mutex; in the table only as the view the main
    // program asked for after the end (see CreateView), which nothing else
    // of this class sees. Invited again, a share keeps the stream it runs
    // (`link`) through Invited and Connecting until the new one replaces it.
    enum class Stage { Invited, Connecting, Running, Ending };

    class ViewFeeder;

    // Hands the sharer's packets to the relay of a share to the group, if
    // any, then to the view's handle (which keeps them until the view is
    // made): straight on, or through the feeder of a relayed share. All are
    // fixed before the connection starts.
    class SharerTap : public ScreenGroupVideoClientDataObserver {
    public:
        SharerTap();
        ~SharerTap() override;  // joins the feeder
        void OnVideoData(unsigned char* data, int len) override;
        GroupViewHandle* view = nullptr;
        ScreenGroupRelay* relay = nullptr;
        std::unique_ptr<ViewFeeder> feeder;
    };

    // The host's video connection to the sharer with the handle of the view
    // it feeds. The stream goes first on destruction: its worker is joined
    // before the tap and the relay it calls are freed; the tap then joins
    // its feeder, so the view gets no packet once the link is gone.
    struct SharerLink {
        unsigned long long id = 0;   // the connection attempt that made it
        bool announced = false;      // kind 0 reported and the stream started: its end reports kind 2
        bool remoteGranted = false;  // the beats came before the view
        std::string ip;              // the sharer's server as the connection holds it
        unsigned short port = 0;
        std::shared_ptr<ScreenGroupRelay> relay;
        SharerTap tap;
        std::unique_ptr<GroupStream> stream;
    };

    struct RemoteStarter {
        std::atomic<bool> done{false};
        std::thread thread;
    };

    // One uuid's share (the page may invite any uuid, member or not).
    struct Share {
        Stage stage = Stage::Invited;
        bool toMe = true;              // to this screen, else to the group
        std::string memberIp;          // the sharer's command-connection address, from Connecting on
        unsigned long long attempt = 0;  // the latest connection attempt
        // That attempt; kept after its report (it cannot be destroyed on its
        // own thread) until replaced or the share ends.
        std::unique_ptr<ConnectAttempt> connector;
        std::shared_ptr<ScreenGroupRelay> relay;  // to the group: from its acceptance on
        std::vector<std::string> told;            // the members told of it (4/107)
        std::unique_ptr<SharerLink> link;         // the stream
        // The handle of the view made for the main program (the widget
        // belongs to its Qt parent).
        std::shared_ptr<GroupViewHandle> view;
        bool counted = false;                     // its view counts as a shown window
        std::vector<std::unique_ptr<RemoteStarter>> starters;
        std::vector<std::string> closeTo;         // Ending: who hears of the end (19/2)
        bool reportEnd = false;                   // Ending: the main program hears of it (kind 2)
    };
    using Shares = std::map<std::string, Share>;

    // What the end worker is handed: a stream's end (`connected`), or an
    // attempt whose connection could not be built.
    struct EndReport {
        std::string uuid;
        unsigned long long attempt = 0;
        bool connected = true;
        GroupStreamEnd why = GroupStreamEnd::Failed;
    };
    class EndQueue;

    // The one end of a share, in two halves. Under m_mutex: takes the share
    // out of the table into its last stage with who hears of its end
    // (`sharerGone`: only the others). Without m_mutex, never on a thread
    // that the share joins: tells them, reports kind 2 for what the main
    // program was shown and frees what the share held.
    Share TakeEndingLocked(Shares::iterator share, bool sharerGone = false);
    void Finish(const std::string& uuid, Share ended);
    // Both halves for the uuid's share when `ends` says so.
    void EndShare(const std::string& uuid, const std::function<bool(const Share&)>& ends);
    // A refusal, or a connection that could not be built: the page hears of
    // it, then the share ends.
    void FinishRefused(const std::string& uuid, Share ended);

    void Invite(const std::string& uuid, bool toMe);
    // What an accepted invitation replaced, freed without m_mutex.
    struct Replaced {
        std::unique_ptr<ConnectAttempt> connector;
        std::shared_ptr<ScreenGroupRelay> relay;
    };
    // Under m_mutex: the share becomes Connecting, with its relay in place
    // before the connection can report.
    Replaced ConnectLocked(const std::string& uuid, Share& share, const std::string& memberIp, unsigned short port,
                           const MemberList& members);
    // An invited member's answer, read under m_mutex: a refusal ends the
    // share, an acceptance connects it.
    struct Answered {
        std::optional<Share> refusal;  // the share ended by a refusal
        Replaced replaced;
        bool toMe = false;
        unsigned long long attempt = 0;
        unsigned short relayPort = 0;
    };
    // Under m_mutex: false when the answer is none of an invitation's.
    bool AnswerLocked(const std::string& clientIp, const std::string& clientUuid,
                      const SDK_Desktop::RDResponseMessage& response, const ScreenGroupDeskTopSync* sharer,
                      const MemberList& members, Answered* answered);
    // After an accepted answer, without m_mutex: frees what the share
    // replaced and tells the members of a share to the group.
    void Connected(const std::string& uuid, Answered answered, const MemberList& members,
                   const ScreenGroupDeskTopSync& sharer);
    // Tells the other members of a share to the group (4/107 naming the
    // relay), unless it ended meanwhile. A dispatch worker.
    void TellMembers(const std::string& uuid, unsigned long long attempt, const MemberList& members,
                     const std::string& sharerIp, const std::string& sharerName, unsigned short relayPort);
    // The relay of the uuid's running share to the group; null for any other.
    std::shared_ptr<ScreenGroupRelay> RelayOf(const std::string& uuid);
    // A built connection as a stream of the uuid, not started. Connector's thread.
    std::unique_ptr<SharerLink> MakeLink(ksnet::SOCKET sock, const sockaddr& peer, const std::string& uuid);
    // Under m_mutex: the link becomes the share's stream; the one it replaces
    // is returned.
    std::unique_ptr<SharerLink> InstallLocked(Share& share, std::unique_ptr<SharerLink> link);
    // Kind 0 for a stream just installed, then its start, unless it ended
    // or was replaced meanwhile. Connector's thread.
    void Announce(const std::string& uuid, unsigned long long linkId);
    // Under m_mutex: starts the share's stream and its remote-control starter;
    // the starters that are done, to be joined without the lock.
    void StartLocked(const std::string& uuid, Share& share, std::vector<std::unique_ptr<RemoteStarter>>& done);
    // A starter thread of its own for each stream started: 19/103, the wait
    // for the sharer's beats, then the view's remote control. Joined when the
    // share ends (removing the uuid's UDP item wakes its wait).
    void StartRemoteControl(std::string uuid, std::string memberAddress);
    // A view of its own for a uuid that no share runs (see CreateView), kept
    // as an ended share. GUI thread.
    void CreateLateView(const std::string& uuid, QWidget* parent);
    // The steps of CreateView. The share runs (its view's handle, null when
    // none is made yet); under m_mutex, the view becomes the share's,
    // false when the share ended or was replaced meanwhile; a new view's
    // first key frame and the sharer's start.
    struct ViewAttached {
        std::shared_ptr<GroupViewHandle> previous;  // a view made before the stream came
        bool counted = false;
        bool remote = false;
        bool linked = false;
        std::string ip;
        unsigned short port = 0;
        std::shared_ptr<ScreenGroupRelay> relay;
    };
    bool LiveShareView(const std::string& uuid, std::shared_ptr<GroupViewHandle>* handle);
    bool AttachViewLocked(const std::string& uuid, const std::shared_ptr<GroupViewHandle>& handle, Groupcast* view,
                          ViewAttached* attached);
    void StartView(const std::string& uuid, const ViewAttached& attached);

    // The end worker: a stream's end ends its share if that very connection
    // still runs it; a failed attempt ends its share if it still connects.
    void Ended(const EndReport& report);

    // Under m_mutex.
    int InvitedToMeLocked() const;
    ControllerStatus StatusLocked() const;
    // Under m_mutex: the relay's allow-list from the member list: every
    // member but the sharer, counted at its address.
    void AllowMembersLocked(ScreenGroupRelay& relay, const std::string& sharerUuid, const MemberList& members);

    ScreenGroupHostRole* const m_members;
    ScreenGroupUIObserver* const m_viewObserver;
    ISocketBuilder* const m_connectorObserver;

    std::mutex m_tellMutex;
    std::mutex m_mutex;
    HostCallback m_callback;
    Shares m_shares;                           // under m_mutex; by uuid
    unsigned long long m_nextAttempt = 1;      // under m_mutex
    unsigned long long m_membersVersion = 0;   // under m_mutex; of the member list the relays serve
    // Stopped after Close, which joins every connection that could report.
    std::unique_ptr<EndQueue> m_ends;
};

}  // namespace screengroup
