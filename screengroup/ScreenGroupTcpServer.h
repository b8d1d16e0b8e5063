// The group video server: streams the desktop stream of a dispatcher to every
// viewer that connects, as group video packets:
//
//   offset 0  4 bytes  length, unsigned 32-bit big-endian: payload bytes
//   offset 4  4 bytes  timestamp, unsigned 32-bit big-endian (the frame's)
//   offset 8  length   H.264 Annex B bytes
//
// Every SPS and PPS that begins with a 4-byte start code travels in a packet
// of its own; the runs between them form the other packets. A packet of
// length 0 is never written.
//
// Who may take a place, and whom an address over its count loses: see
// ViewerAddressBounds.h. What waits for a viewer, when it is behind, the
// key frames viewers cause and when a link is gone: see ViewerLinkRules.h.
// The item is the one owner of a viewer's link: it reads the kernel's
// numbers, keeps the estimates those rules read, and applies them.
//
// Log lines: the accept, served-beside, replace and close lines are the
// connection's (a PeerLog of its address, paced by the peers' log budget);
// the refusals are written at most once a second for the server and within
// the budget of their address; a viewer's falling-behind and resuming lines
// and the stream's parameter-set lines at most once a second each. A line
// says how many like it were left out; what is still counted is told when
// the viewer, stream or server goes. A kernel that does not tell the link
// state is told once per server; the byte bound alone holds then.
//
// Threads and locks:
// - The manager's worker accepts, reads and writes every viewer socket.
//   m_itemMutex (recursive) guards the item list during BuildFdSet,
//   ProcessFdSet, CreateConnection and GetViewerStats; the
//   connect and disconnect call-backs run on the worker with it held. The
//   newcomer's connect call-back comes before a replaced one's disconnect.
// - SeparateSPSAndPPS runs on the dispatcher's output thread inside its
//   fan-out (under the dispatcher's table mutex) and only appends to the
//   item's send queue, which has its own lock. A frame is cut and laid out
//   once for all viewers of a server (GroupFramePackets, under its own
//   mutex), and the viewers queue that one read-only buffer. Lock order:
//   item mutex, then dispatcher mutex (an item unregisters in its
//   destructor); dispatcher mutex, then the frame-packets mutex or the
//   send-queue lock (writing), never both; the pacer's mutex is held for
//   its own state only, never while it asks the dispatcher.
// - The worker reads each viewer's TCP_INFO (WatchLink) and publishes what
//   the output thread needs of it (bytes acknowledged, rate, round trip) in
//   atomics.
// - SetAllowedAddresses and the stats may be called from any thread. The
//   allow-list has a mutex of its own, taken last and held for a lookup or a
//   replacement only.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "command/transport/TcpConnectionItem.h"
#include "command/transport/TcpServer.h"
#include "command/transport/PeerLog.h"
#include "command/transport/Thread.h"
#include "groupcast_export.h"
#include "platform/log/LogPace.h"
#include "screengroup/ViewerAddressBounds.h"
#include "screengroup/ViewerLinkRules.h"
#include "stream_dispatch/VideoSourceDispatcher.h"

// The group video ports: the first of these that binds.
constexpr unsigned short kGroupVideoFirstPort = 49425;
constexpr int kGroupVideoPortCount = 25;
constexpr int kGroupPacketHeaderBytes = 8;
// The 25 group video ports in rising order.
GROUPCAST_EXPORT const unsigned short* GroupVideoPorts();

// One packet's payload: bytes [begin, end) of the frame.
struct GroupPacketRun {
    unsigned begin = 0;
    unsigned end = 0;
    bool parameterSet = false;  // an SPS or PPS split out into its own packet
};

// The packets a frame is cut into, in order.
GROUPCAST_EXPORT std::vector<GroupPacketRun> CutGroupPackets(const char* data, unsigned len);

class GroupFramePackets;

// Per-viewer counters, for logs, tests and benchmarks.
struct GroupViewerStats {
    std::string key;
    std::size_t queuedBytes = 0;
    unsigned long long framesQueued = 0;
    unsigned long long framesDropped = 0;
    unsigned long long keyFrameRequests = 0;
};

class GROUPCAST_EXPORT ScreenGroupTcpServerItem : public TcpConnectionItem {
public:
    // Takes the socket; registers SeparateSPSAndPPS under `key` with the
    // dispatcher once the server's wake event is set, so the first frame
    // already wakes the server. `packets` is shared by the viewers of one
    // server; null: the item cuts every frame for itself. Frames are queued
    // only while `allowed` lists the viewer's address (null: always). A
    // viewer that `startsAtKeyFrame` (one that replaces an earlier
    // connection, whose decoder has pictures of the stream already) gets
    // nothing before a key frame. The key frames it needs go through
    // `pacer` (null: straight to the dispatcher); the key frame it starts
    // from is its owner's to ask for. `log` paces its owner's lines about it.
    ScreenGroupTcpServerItem(ksnet::SOCKET& sock, const sockaddr& peer, std::string key,
                             Avhub::VideoSourceDispatcher* dispatcher, std::shared_ptr<ksnet::WakeEvent> wake,
                             std::size_t queueBytes = kViewerQueueBytes,
                             std::shared_ptr<GroupFramePackets> packets = nullptr,
                             std::shared_ptr<const GroupAllowList> allowed = nullptr, bool startsAtKeyFrame = false,
                             std::shared_ptr<ViewerKeyFramePacer> pacer = nullptr,
                             std::shared_ptr<PeerLog> log = nullptr);
    ~ScreenGroupTcpServerItem() override;

    std::string GetKey() const { return m_key; }
    // The dispatcher's call-back: cuts the frame into packets and queues them.
    // Output thread.
    void SeparateSPSAndPPS(char* data, unsigned len, unsigned timestamp);
    GroupViewerStats Stats() const;
    // The viewer's address is (still) on the allow-list. Any thread.
    bool IsAllowed() const;

    // The viewer's address, as the allow-list names it.
    const std::string& Address() const { return m_address; }
    // The log of the connection's lines; may be null.
    const std::shared_ptr<PeerLog>& Log() const { return m_log; }

    // Reads what the kernel heard on the link, for LinkQuietFor, LinkGone
    // and the bounds of what waits; false when it cannot be read. Worker.
    bool WatchLink();
    // The last WatchLink had the kernel's figures of the path (without
    // them only the byte bound holds). Worker.
    bool PathTold() const { return m_linkRead && m_link.pathTold; }
    // LinkQuietFor of the last WatchLink. Worker.
    std::chrono::milliseconds QuietFor() const
    {
        return m_linkRead ? LinkQuietFor(m_link) : std::chrono::milliseconds{0};
    }
    // LinkGone of the last WatchLink. Worker.
    bool Gone() const { return m_linkRead && LinkGone(m_link); }
    // The viewer's place at its address, as the trim sees it (AddressViewer).
    // Set by the manager as it takes the item in. Worker.
    void TakePlace(unsigned long long place, bool redial)
    {
        m_place = place;
        m_redial = redial;
    }
    unsigned long long Place() const { return m_place; }
    bool Redialled() const { return m_redial; }
    // As the trim and RedialOfClosed see it. Worker.
    AddressViewer AsAddressViewer() const
    {
        return {QuietFor() >= kViewerQuietBeforeReplaced, m_redial, m_place, m_connected};
    }

    // What viewers send is read and dropped.
    void TryParse(char*, int) override {}

private:
    struct Unacknowledged {
        unsigned long long end = 0;  // m_bytesQueued after the frame
        unsigned long long ackedThen = 0;  // m_bytesAcked when it was queued
        bool key = false;
        std::chrono::steady_clock::time_point queued;
    };
    // Asks for a key frame. Output thread.
    void AskKeyFrame(std::chrono::steady_clock::time_point now);
    // The link as the worker read it last. Any thread.
    ViewerLink LinkNow() const;
    // Whether the viewer is within its bounds of time (FallsBehind,
    // IsPastFrame); *keyOnItsWay tells whether a key frame queued for it is
    // not acknowledged yet. Forgets the frames acknowledged. Output thread.
    bool WithinTime(std::chrono::steady_clock::time_point now, const ViewerLink& link,
                    bool* keyOnItsWay, std::string* why);
    // Queues bytes as they are, counting them into the stream. Any thread.
    bool Push(const std::shared_ptr<TcpDataBuffer>& buffer);

    const std::string m_key;
    Avhub::VideoSourceDispatcher* const m_dispatcher;
    const std::size_t m_queueBytes;
    const std::shared_ptr<GroupFramePackets> m_packets;
    const std::shared_ptr<const GroupAllowList> m_allowed;
    const std::string m_address;  // the viewer's, as the allow-list names it
    const std::shared_ptr<ViewerKeyFramePacer> m_pacer;
    const std::shared_ptr<PeerLog> m_log;
    // Output thread only:
    bool m_dropping = false;  // waiting for a key frame that fits
    std::chrono::steady_clock::time_point m_lastAsked{};  // the last key frame asked for, while dropping
    // A key frame came while dropping and did not fit, or none was asked for
    // as the viewer dropped: the next is asked for as soon as it may be.
    bool m_keyMissed = false;
    unsigned long long m_lastKeyBytes = 0;  // of the last key frame queued or missed
    std::deque<Unacknowledged> m_unacknowledged;  // oldest first
    std::atomic<unsigned long long> m_framesQueued{0};
    std::atomic<unsigned long long> m_framesDropped{0};
    std::atomic<unsigned long long> m_keyRequests{0};
    // Bytes queued on the connection since it began, and what the worker
    // read of the link last: whether its kernel tells its figures of the
    // path (ViewerLink::timed), how many bytes its kernel says the viewer's
    // kernel acknowledged, what it holds unsent, the rate it delivers while
    // it has more to deliver than it takes (LinkRateAverage), whether the
    // kernel's last sample was held back by the sender, and the smoothed
    // round trip.
    std::atomic<bool> m_timed{false};
    std::atomic<unsigned long long> m_bytesQueued{0};
    std::atomic<unsigned long long> m_bytesAcked{0};
    std::atomic<unsigned> m_notSent{0};
    std::atomic<unsigned long long> m_rate{0};
    std::atomic<bool> m_senderLimited{false};
    std::atomic<unsigned> m_rttUs{0};
    // Folds the bytes delivered since the last reading into the rate.
    // Worker.
    void UpdateRate(std::chrono::steady_clock::time_point now);
    // Worker only:
    ksnet::TcpLinkState m_link;
    bool m_linkRead = false;
    unsigned long long m_place = 0;
    bool m_redial = false;
    const std::chrono::steady_clock::time_point m_connected = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point m_rateAt{};
    unsigned long long m_rateAcked = 0;
    LinkRateAverage m_rateAverage;
    // A viewer that reads at the edge of its queue falls behind and resumes
    // at every key frame: each kind of line at most once a second.
    kslog::LogPace m_behindLines;
    kslog::LogPace m_resumeLines;
};

class GROUPCAST_EXPORT ScreenGroupTcpServerManager : public TcpServer, public Thread {
public:
    // Serves the frames of `dispatcher`; null: the process's desktop stream.
    explicit ScreenGroupTcpServerManager(Avhub::VideoSourceDispatcher* dispatcher = nullptr);
    ~ScreenGroupTcpServerManager() override;

    // Replace the call-back (empty clears it); before Start.
    void RegisterDisconnectCallback(std::function<void(std::string)> callback);
    void RegisterConnectCallback(std::function<void(std::string)> callback);
    // Only viewers from these dotted IPv4 addresses are served, one receiver
    // at each; nobody until this is called. A viewer already connected from
    // an address no longer listed gets no further frame and is closed by the
    // worker, after its disconnect call-back.
    void SetAllowedAddresses(std::set<std::string> addresses);
    // As SetAllowedAddresses, with the number of receivers known at each
    // address (an address of 0 is not served). An address that holds more
    // viewers than that for kViewerExcessGrace loses the excess.
    void SetAllowedViewers(GroupViewerCounts viewers);
    // The queue bound of later viewers (kViewerQueueBytes by default); before Start.
    void SetViewerQueueBytes(std::size_t bytes) { m_queueBytes = bytes; }
    // A viewer whose link was silent this long while something waited for
    // it (LinkQuietFor) is gone and closed. TcpServer's bound on
    // unacknowledged data by default. Before Start.
    void SetViewerSilenceLimit(std::chrono::milliseconds limit)
    {
        m_silenceLimit = limit.count() > 0 ? limit : std::chrono::milliseconds{TcpServer::kUnacknowledgedLimitMs};
    }

    // Binds the first free port of the list and starts the worker; the port
    // is 0 when none binds.
    void Start(const unsigned short* ports, int count);
    unsigned short GetServerPort() const { return m_port; }
    // The pacer of the key frames this server's viewers cause, made by
    // Start (null before): a viewing receiver's own request for one (a
    // member's 4/4, its start) goes through it too, so that no member asks
    // the one encoder for more than the viewers may.
    std::shared_ptr<ViewerKeyFramePacer> KeyFramePacer() const { return m_pacer; }
    std::vector<GroupViewerStats> GetViewerStats();

    bool BuildFdSet(FdSet& set) override;
    bool ProcessFdSet(FdSet& set) override;
    bool ConfigSocket(ksnet::SOCKET& sock) override;
    void CreateConnection(ksnet::SOCKET& sock, sockaddr& peer) override;

private:
    using Items = std::list<std::unique_ptr<ScreenGroupTcpServerItem>>;
    void WorkingThread() override;
    Avhub::VideoSourceDispatcher* Dispatcher();
    // Closes the viewers whose address left the allow-list. Worker, under
    // m_itemMutex, before their sockets go into a wait.
    void DropDisallowedLocked();
    // Closes the excess of an address that held more viewers than it is
    // allowed for kViewerExcessGrace. Worker, under m_itemMutex.
    void TrimAddressesLocked(std::chrono::steady_clock::time_point now);
    // Reads every viewer's link (at most every kViewerLinkWatchGap) and closes
    // those silent for the silence limit. Worker, under m_itemMutex.
    void WatchLinksLocked();
    // Reads the viewer's link; a kernel that does not tell is told once.
    // Worker, under m_itemMutex.
    bool WatchLinkLocked(ScreenGroupTcpServerItem& item);
    // Closes a new connection with a refusal line. Worker.
    void Refuse(ksnet::SOCKET& sock, const sockaddr_in& peer, const std::string& why);
    // Closes one viewer: its close line, its disconnect call-back, then the
    // item. Worker, under m_itemMutex.
    Items::iterator CloseLocked(Items::iterator it, const std::string& why);
    // A viewer closed its connection: a re-dial of it from its address
    // served beside it takes its place (RedialOfClosed). Worker, under
    // m_itemMutex.
    void PassPlaceLocked(const ScreenGroupTcpServerItem& closed);

    unsigned short m_port = 0;
    std::recursive_mutex m_itemMutex;
    Items m_items;  // under m_itemMutex, oldest first
    std::function<void(std::string)> m_disconnectCallback;
    std::function<void(std::string)> m_connectCallback;
    const std::shared_ptr<GroupAllowList> m_allowed;  // of every viewer
    std::size_t m_queueBytes = kViewerQueueBytes;
    std::chrono::milliseconds m_silenceLimit{TcpServer::kUnacknowledgedLimitMs};
    std::chrono::steady_clock::time_point m_lastWatch{};  // worker
    // Since when each address holds more viewers than it is allowed; worker.
    std::map<std::string, std::chrono::steady_clock::time_point> m_overSince;
    unsigned long long m_places = 0;  // places taken so far (AddressViewer::place); worker
    bool m_linkUnknownTold = false;  // worker
    bool m_pathUnknownTold = false;  // worker
    const std::shared_ptr<GroupFramePackets> m_packets;  // of every viewer
    Avhub::VideoSourceDispatcher* m_dispatcher;
    std::shared_ptr<ViewerKeyFramePacer> m_pacer;  // made with the dispatcher, of every viewer
    kslog::LogPace m_refusalLines;  // worker
    // Refusals the server's pace held back and no line told yet: the line
    // that would have told them was its address's to leave out. Worker.
    unsigned long long m_refusalsUntold = 0;
};
