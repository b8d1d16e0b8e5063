// A member's command connection to the host of its screen group: sends the
// join request, follows the host's commands (families 1, 4 and 19), views the
// host's broadcast and another member's share through a video connection and
// a viewer widget each, serves this receiver's own screen while the host has
// invited it to share, and starts the remote-control back-channel when the
// host asks.
//
// Views: a stream start (4/107) names the stream's source. The host's
// broadcast names the host (its persistent uuid, which is not the uuid of
// its connect response, and its receiver name, which is that response's),
// or nobody (older hosts); any other source is a member's share shown to
// the group. Each has a slot of its own, so the
// broadcast and one share are shown at once; a start for the uuid of a
// running stream replaces that stream, a share of another uuid the share
// before it (whose end is reported). A stream is reported to the main
// program under its source's uuid (kinds 0 and 2). Every stream is one
// GroupStream: its video connection, started as soon as it is built, and the
// handle of its viewer, which keeps what comes before the viewer is made;
// the main program's view of a slot is made on that handle, once. A stream
// replaced or ended takes its connection and its viewer's way back to this
// client with it; the viewer stays until the main program deletes it.
//
// Hosts are any receiver on the LAN, so what they send is read carefully:
// - each connection decodes with a codec key of its own, dropped when it
//   closes, so no other stream's bytes mix into it and none are left behind;
// - ports and addresses from the host are checked before they are used;
// - the host's receiver name reaches the connect page as plain text of at
//   most kMaxHostNameChars characters (UTF-16 units, see PlainPeerText);
// - what the host's commands mean depends on who the host is (a stream
//   start under the host's name is its broadcast, a remote control is
//   the host's), so its commands that come before its connect answer
//   (the host answers the join on one worker and may tell of a running
//   broadcast on another) are held, at most kMaxHeldCommands, and followed
//   in their order once the answer is in; a refusal drops them.
//
// The send queue is bounded by bytes (kSendBudget): commands are small and
// few, so a full queue means the host stopped reading; the command that would
// pass the budget is refused and the connection is closed and reported as
// lost (ConnectionReconnect). The entry limit lies above anything the budget
// lets in, so no queued command is ever dropped silently. A Ping is queued
// only while the connection is open and nothing else waits.
//
// The host's cast start may come before the group server has accepted the
// host's video connection; the stream then starts as that connection comes.
//
// This receiver's desktop leaves only for the host that invited it (4/1),
// at the address of this command connection, and only while that share
// lasts. The share is one stage (ShareStage): none; offered (the invitation
// answered, the group server up, waiting for the host's viewer); serving
// (the host's viewer connected, or gone a moment ago); ending (the host
// ended it while its viewer is still connected). It ends, on this side too,
// however it ends on the host's:
// - the host's 19/2 that names nobody, the sharer, or the share shown here:
//   at once when no viewer of the host is connected, else as that viewer
//   leaves (or kEndingWait after);
// - the host's viewer left and did not come back within kViewerReturnWait
//   (a viewer whose link was only silent dials again within a second of its
//   return; one whose link is gone is given up by the group server after
//   kShareViewerSilenceLimit of a silent link), or never
//   came within kOfferWait of the answer: a host that ended the share over
//   a link that is still down tells nobody until it is back, and then only
//   after TCP's backed-off retransmissions;
// - with the command connection.
// Its end closes the group server and removes the remote control, which the
// host arms (19/103) only while the share is offered or served. The host's
// stop of its broadcast (4/103, then a 19/2 naming the host) ends only the
// view of the broadcast: a share runs beside a broadcast and outlives it.
//
// A view whose video connection the link watch gave up (the link went away
// for longer than it rides out) comes back by itself (ComesBack says which
// ends do): while the command connection stands and the host has not ended
// that stream (4/103 or 19/2) nor announced another one, its server is
// dialled again, an attempt every half second from the same local address,
// and a connection becomes the view again (kinds 0 and then the main
// program's view), as a new stream start would, once the server sends on
// it. The host's word of an end may come seconds after the link is back
// (its retransmissions backed off), so a connection alone proves nothing:
// a server that serves this member no more (a broadcast stopped meanwhile)
// closes it unanswered, and the view stays ended; one that does not answer
// within kComebackAnswerWait is dialled again. A stream start that is being
// built for the slot takes it: no comeback is begun beside it.
//
// The host's word that this receiver is a member no more (1/102) ends every
// view for good, like leaving: nothing is dialled or adopted after it, so no
// stream reaches a receiver the host let go, also when another member at
// its address keeps that address served.
//
// A host that vanished (power, cable, Wi-Fi gone for good) is noticed about
// as fast as the host notices a vanished member: when nothing at all came
// from it for kHostSilenceLimit, not even an acknowledgement or one of its
// keep-alive probes (which it sends a second apart once it heard nothing
// for a second), and the loss is reported as any lost connection is
// (ConnectionReconnect). Not by a bound on unacknowledged data: the Pings
// wait unacknowledged through an outage, TCP backs their retransmissions
// off, and a link back after 10 s may see the next one only after 15 s;
// the host's probes come within a second of its return.
//
// Call-back payloads are made with new for one call and belong to the
// receiver of the call; without a call-back none is made. Kind 2 (a stream
// shown here ended) is reported only after its video connection is gone, so the
// main program can delete the view at once. A video connection that ends on
// its own (the host closed it or it broke) ends the view the same way. The
// end of the command connection reports the host's stream ended once, also
// when none ran; nothing after it does, however late this client is
// deleted: the main program knows a view by its stream's uuid alone, and a
// new client of the same host may have made its view by then.
//
// Threads and locks:
// - The worker (WorkingThread) reads and writes the command socket, runs
//   every command, CloseSocket and the Pings, ends the share and dials lost
//   views again. It alone uses the connectors, the re-dials and the group
//   server; DisConnect and the destructor stop it before they touch them.
// - SocketBuilt runs on the connector's thread, the group server's call-backs
//   on the group server's thread, CreateView, GetView, DisConnect, the
//   ScreenGroupUIObserver slots and the destructor on the GUI thread, but
//   KeyFrameWanted on the video client's worker or the view's opener.
// - m_viewMutex guards the view, the video client and the video port;
//   m_hostMutex the host's uuid; m_shareMutex the share's stage (the worker
//   and the group server's call-backs). None is held while the call-back or
//   the observer runs, nor while the connector or the group server is
//   deleted (their threads take m_viewMutex in SocketBuilt and m_shareMutex
//   in the server's call-backs).
// - Queuing a command is safe from any thread (the queue has its own lock).
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "command/transport/TcpConnectionItem.h"
#include "command/transport/Thread.h"
#include "groupcast_export.h"
#include "screengroup/GroupRedial.h"
#include "screengroup/ScreenGroupTypes.h"
#include "screengroup/SocketBuilder.h"

class DataBuffer;
class Groupcast;
class PeerLog;
class GroupStream;
enum class GroupStreamEnd;
class QWidget;
class ScreenGroupTcpServerManager;
namespace Avhub {
class VideoSourceDispatcher;
}
namespace SDK_Message {
class MessageHeader;
}

class GROUPCAST_EXPORT ScreenGroupCmdTcpClient : public Thread,
                                                 public TcpConnectionItem,
                                                 public ISocketBuilder,
                                                 public ScreenGroupUIObserver {
public:
    static constexpr std::size_t kSendBudget = 256u * 1024u;
    // No envelope is shorter than 16 bytes (a Ping, the shortest, takes 45),
    // so the byte budget always binds first.
    static constexpr int kSendEntries = static_cast<int>(kSendBudget / 16) + 1;
    // A Ping (and a key frame from this receiver's own stream while it
    // shares) every 121 cycles of 25 ms.
    static constexpr std::chrono::milliseconds kPingInterval{121 * 25};
    // How long leaving waits for the disconnect request to be written.
    static constexpr std::chrono::milliseconds kLeaveFlushBound{1000};
    static constexpr std::size_t kMaxHostNameChars = 64;
    // Commands held until the connect answer (see above); more are dropped.
    static constexpr std::size_t kMaxHeldCommands = 32;
    static constexpr int kBeatCount = 5;
    static constexpr int kBeatGapMs = 200;
    static constexpr int kDeviceType = 13;
    // See the share's stages above.
    static constexpr std::chrono::milliseconds kOfferWait{10000};
    static constexpr std::chrono::milliseconds kViewerReturnWait{2000};
    static constexpr std::chrono::milliseconds kEndingWait{2000};
    static constexpr std::chrono::milliseconds kShareViewerSilenceLimit{6000};
    // A lost view's server is dialled this often, each attempt given as long.
    static constexpr std::chrono::milliseconds kComebackGap{500};
    // How long a re-dialled connection may wait for the server's first byte
    // (its servers send a key frame at once and a picture every second).
    static constexpr std::chrono::milliseconds kComebackAnswerWait{3000};
    // See the vanished host above.
    static constexpr std::chrono::milliseconds kHostSilenceLimit{15000};
    // This side's own keep-alive: probes after 5 s without a segment, a
    // second apart; the kernel gives up after ten (this side bounds no
    // unacknowledged data, see above).
    static constexpr int kKeepAliveIdleMs = 5000;
    static constexpr int kKeepAliveIntervalMs = 1000;
    static constexpr std::chrono::milliseconds kHostHeardCheckGap{500};

    // Where this receiver's own share stands.
    enum class ShareStage { None, Offered, Serving, Ending };

    // Takes the connected command socket to the host. `dispatcher` is the
    // desktop stream this receiver shares (null: the process's own).
    ScreenGroupCmdTcpClient(ksnet::SOCKET sock, const sockaddr& host, const std::string& pinCode,
                            Avhub::VideoSourceDispatcher* dispatcher = nullptr);
    ~ScreenGroupCmdTcpClient() override;

    // Both before Start.
    void RegisterObserver(ScreenGroupCmdTcpClientObserver* observer);
    void RegisterCallback(ScreenGroupMessageCallback callback);
    // Starts the worker and sends the join request; true.
    bool Start();
    // Makes the viewer widget of uuid's stream (a child of `parent`) on the
    // stream's handle and asks the host for the stream; a stream that has
    // its viewer keeps it. GUI thread, after call-back kind 0.
    void CreateView(std::string uuid, bool create, QWidget* parent);
    // The viewer of uuid's running stream; null before it is made and from
    // the report of the stream's end on (kind 2, after which the main
    // program deletes it). GUI thread.
    Groupcast* GetView(std::string uuid);
    // Leaves the group: the disconnect request goes out before the connection
    // closes. True. GUI thread.
    bool DisConnect();

    // The host's device uuid from its connect response ("" before). Any thread.
    std::string GetHostUuid();
    // The port of this receiver's group video server, 0 while none runs. Any thread.
    unsigned short GetGroupServerPort() const { return m_groupServerPort.load(); }
    ShareStage GetShareStage();

    // The connector's result for the video connection. Connector's thread.
    void SocketBuilt(bool ok, ksnet::SOCKET sock, sockaddr peer, void* userData) override;
    // The viewer widget's buttons. GUI thread.
    void FullButtonClicked(bool full, std::string uuid) override;
    void KeyBoardButtonClicked(std::string uuid) override;
    void CloseButtonClicked(std::string uuid) override;
    void KeyFrameWanted(std::string uuid) override;

    // Every block read from the host. Worker.
    void TryParse(char* data, int len) override;

protected:
    // The host connection failed: ends the view and the share, reports the
    // loss. Worker.
    void CloseSocket() override;

private:
    using Message = std::shared_ptr<SDK_Message::MessageHeader>;

    using Clock = std::chrono::steady_clock;

    enum Slot { kBroadcastSlot = 0, kShareSlot = 1, kSlotCount = 2 };
    // A socket owned until it is taken: closed when replaced or destroyed.
    class OwnedSocket {
    public:
        OwnedSocket() = default;
        ~OwnedSocket() { Reset(); }
        OwnedSocket(const OwnedSocket&) = delete;
        OwnedSocket& operator=(const OwnedSocket&) = delete;
        ksnet::SOCKET Get() const { return m_socket; }
        bool Valid() const { return m_socket != ksnet::kInvalidSocket; }
        // Closes the socket held, if any, and holds `sock`.
        void Reset(ksnet::SOCKET sock = ksnet::kInvalidSocket)
        {
            if (Valid())
                ksnet::CloseSocket(m_socket);
            m_socket = sock;
        }
        // The socket, the caller's from now on.
        ksnet::SOCKET Take()
        {
            const ksnet::SOCKET sock = m_socket;
            m_socket = ksnet::kInvalidSocket;
            return sock;
        }

    private:
        ksnet::SOCKET m_socket = ksnet::kInvalidSocket;
    };
    // A stream the link watch gave up, dialled again (worker only).
    struct Comeback {
        bool wanted = false;
        std::string uuid;
        screengroup::GroupRedial redial;
        // A connection made, waiting for the server's first byte.
        OwnedSocket connected;
        Clock::time_point connectedAt{};
    };
    struct ViewSlot {
        std::unique_ptr<SocketBuilder> connector;  // worker only
        // Under m_viewMutex: whose stream the connector builds, until it reports.
        std::string connecting;
        std::string uuid;                          // under m_viewMutex: the running stream's source
        std::unique_ptr<GroupStream> stream;       // under m_viewMutex
        unsigned short localPort = 0;              // under m_viewMutex; of the stream's connection
        sockaddr_in server{};                      // under m_viewMutex; of the stream's connection
        sockaddr_in local{};                       // under m_viewMutex; of the stream's connection
        Comeback comeback;                         // worker only
    };
    // The share's stage with what it waits on; under m_shareMutex.
    struct OwnShare {
        ShareStage stage = ShareStage::None;
        int viewers = 0;             // the host's connections to the group server
        bool castRequested = false;  // the host asked for the stream (4/2)
        Clock::time_point since{};   // the stage began, or its last viewer left
    };
    // What a slot's stream was, taken out of it (deleted without m_viewMutex).
    struct TakenStream {
        std::string uuid;
        std::unique_ptr<GroupStream> stream;
    };

    void WorkingThread() override;
    // Writes what is queued, bounded by kLeaveFlushBound. Worker.
    void FlushBeforeLeaving();
    void Queue(const std::shared_ptr<DataBuffer>& bytes);
    void SendConnectRequest();
    void SendDisconnectRequest();
    // Follows one of the host's commands, holding it while the connect
    // answer has not come (see above). Worker.
    void DealCmd(const Message& message);
    void DealSessionCmd(const Message& message);
    void DealDeskTopCmd(const Message& message);
    void DealScreenGroupCmd(const Message& message);
    void StartGroupServer();
    // Builds the video connection to uuid's stream in that slot. Worker.
    void ConnectToStream(Slot slot, const std::string& uuid, const std::string& videoIp, int videoPort);
    // Where a connected video socket comes from: the slot's connector (which
    // it ends), or the slot's comeback (which yields to a connector).
    enum class Origin { Connector, Comeback };
    // A connected video socket becomes the slot's stream of `uuid`, reported
    // (kind 0) once in place. Connector's thread or worker.
    void AdoptStream(Slot slot, const std::string& uuid, ksnet::SOCKET sock, const sockaddr& peer, Origin origin);
    // Whether a view whose stream ended so is dialled again (see above).
    static bool ComesBack(GroupStreamEnd why);
    // The lost views' re-dials: into the next wait, and what came of them
    // after it. Worker.
    void AddComebacks(FdSet& set);
    void RunComebacks(const FdSet& set);
    // A re-dialled connection that is made: what its server sent so far.
    // Worker.
    void CheckComebackAnswer(Slot slot, const FdSet& set, Clock::time_point now);
    // The slot's view stays ended: its stream is not dialled again. Worker.
    void ForgetComeback(Slot slot);
    void SendBeats();
    // Group server call-backs; group server's thread.
    void ScreenGroupTcpConnect(std::string key);
    void ScreenGroupTcpDisconnect(std::string key);
    // Takes the slot's stream out. Under m_viewMutex.
    TakenStream TakeStreamLocked(ViewSlot& slot);
    // Deletes the slot's stream and, when there was one, reports its end.
    void EndView(Slot slot);
    // The whole connection ends: every stream ends and is reported, the
    // host's broadcast also when none ran (that only the first time).
    void EndViews();
    // Ends the views of video connections that ended on their own; one the
    // link watch gave up is dialled again. Worker.
    void CheckVideoEnded();
    // Deletes a stream taken out and reports its end (kind 2).
    void EndTaken(TakenStream taken);
    // Deletes the group server (clearing its call-backs first). Worker, or
    // after the worker stopped.
    void DropGroupServer();
    // The host's invitation (4/1) answered. Worker.
    void ShareOffered();
    // The host ended this receiver's share (its 19/2). Worker.
    void ShareEndAsked();
    // Ends the share when its stage says so (see above). Worker.
    void CheckShareEnded();
    // Closes the connection to a host that sent nothing for
    // kHostSilenceLimit (see above). Worker.
    void CheckHostHeard();
    // This receiver's share ends: its desktop is served no longer and the
    // remote control ends. Worker.
    void EndShare(const char* why);
    void ReportStreamEnded(const std::string& uuid);
    // Whether a stream start from `source` named `name` is the host's own
    // broadcast.
    bool IsHostBroadcast(const std::string& source, const std::string& name);
    void Report(ScreenGroupCallback::MessageType kind, void* payload);
    Avhub::VideoSourceDispatcher* Dispatcher();
    std::string OwnAddress();

    const std::string m_pinCode;
    const std::string m_codecKey;
    const std::shared_ptr<PeerLog> m_peerLog;  // the host's commands' lines, paced
    Avhub::VideoSourceDispatcher* const m_dispatcher;
    ScreenGroupCmdTcpClientObserver* m_observer = nullptr;  // set before Start
    ScreenGroupMessageCallback m_callback;                  // set before Start

    std::mutex m_hostMutex;
    std::string m_hostUuid;  // under m_hostMutex
    std::string m_hostName;  // under m_hostMutex; the receiver name of its connect response, as sent

    // Worker only (and after it stopped):
    bool m_answered = false;              // the host's connect answer came
    std::vector<Message> m_heldCommands;  // what came before it
    std::unique_ptr<ScreenGroupTcpServerManager> m_groupServer;
    std::atomic<unsigned short> m_groupServerPort{0};
    std::mutex m_shareMutex;
    OwnShare m_share;  // under m_shareMutex
    // Worker: what came from the host so far, and when the count last grew.
    unsigned long long m_hostSegments = 0;
    Clock::time_point m_hostHeardAt{};
    Clock::time_point m_nextHeardCheck{};

    std::mutex m_viewMutex;
    ViewSlot m_slots[kSlotCount];
    // Under m_viewMutex: DisConnect began, or the host told this member to
    // leave (1/102); no stream is viewed from then on.
    bool m_leaving = false;
    bool m_connectionEnded = false;  // under m_viewMutex: EndViews ran (the host's end was reported)
};
