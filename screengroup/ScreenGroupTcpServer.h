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
// Who may take a place: a connection from an address of the allow-list
// (the owner sets it, with the number of receivers known at each address),
// while that address holds fewer than ViewersAt(address) +
// kViewerOverlapPerAddress viewers and the server fewer than
// kMaxGroupViewers; any other is closed at once. A newcomer takes the place
// of a viewer of its address whose link is gone (LinkGone), never of one
// whose link answers, whatever the stream's pace; otherwise it is served
// beside them. An address left holding more viewers than it is allowed for
// kViewerExcessGrace (a member left while another stays there) loses the
// excess: viewers whose link is quiet first, then the newest, so that a
// running view is never cut by what else connects from its address. A
// viewer whose address
// leaves the list gets no further frame and is closed.
//
// What waits: a frame is dropped whole, and so is every frame after it up
// to the next key frame that finds the viewer within its bounds, when it
// would not fit in kViewerQueueBytes; when what waits behind the frame on
// its way (behind a key frame on its way, if one is) would take longer
// than kViewerBehindLimit at the rate the link delivers (FallsBehind); or
// when the oldest frame still in the server's queue waited longer than the
// round trip, its crossing and kViewerBehindLimit (IsPastFrame: a reader
// that paused is not sent the pictures that waited). A slow but wide link
// thus gets every picture, a narrow one the present at a lower rate. Viewer
// sockets tell the server they are writable only while less than
// kViewerNotSentLowWater waits unsent in the kernel, so what a link cannot
// take yet stays where it can be dropped. A dropping viewer asks for a key
// frame once it is within its bounds, no sooner than its link carries the
// last one, and never while one is on its way to it.
//
// Key frames: the stream is encoded once for every viewer. The key frames
// viewers cause (a newcomer's start, a dropping viewer's) go through one
// pacer per server: at most one every kViewerKeyFrameGap, a request within
// the gap served at its end; a newcomer that would be alone gets one at
// once. A newcomer that replaces a viewer (its decoder has pictures of the
// stream already) gets nothing before a key frame; the others get the
// stream from their next frame.
//
// When a link is gone: a viewer is closed when its link brought nothing back
// for the unacknowledged limit (SetViewerUnacknowledgedLimit) while
// something waited for it (LinkQuietFor), never because its receive window
// stays shut while its kernel answers the probes: a paused reader keeps its
// connection. The kernel's own bound (TCP_USER_TIMEOUT) is off on viewer
// sockets: Linux also aborts on it a connection whose window stays shut.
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
//   ProcessFdSet, CreateConnection, SendTcpData and GetViewerStats; the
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
#include "stream_dispatch/VideoSourceDispatcher.h"

// The group video ports: the first of these that binds.
constexpr unsigned short kGroupVideoFirstPort = 49425;
constexpr int kGroupVideoPortCount = 25;
constexpr int kGroupPacketHeaderBytes = 8;
// The rules of a viewer's link, together.
//
// A viewer's queue: at 1080p30 screen content some seconds of stream, and
// room for several 4K key frames.
constexpr std::size_t kViewerQueueBytes = 8u * 1024u * 1024u;
// What may wait for a viewer beyond its link's round trip, at the rate the
// link delivers; what a member shows is at most about this much behind the
// source, beside a key frame's own way.
constexpr std::chrono::milliseconds kViewerBehindLimit{1000};
// The key frames viewers cause, at most one this often for each server: a
// narrow, slow or reconnecting viewer, or a loop of connects, costs the
// others no more.
constexpr std::chrono::milliseconds kViewerKeyFrameGap{2000};
// What a viewer's kernel may hold unsent: some 100 ms of a 10 Mbit/s
// stream, a whole picture of a still desktop.
constexpr std::size_t kViewerNotSentLowWater = 128u * 1024u;
// Places an address has beyond the receivers known there: a re-dial's
// overlap with the connection it replaces.
constexpr unsigned kViewerOverlapPerAddress = 1;
// Viewers of one server in all: a group has a few dozen receivers at most,
// and each viewer costs its share of the uplink and descriptors.
constexpr std::size_t kMaxGroupViewers = 64;
// An address that holds more viewers than it is allowed this long loses the
// excess (the overlap of a re-dial ends by itself well within it).
constexpr std::chrono::milliseconds kViewerExcessGrace{2000};
// A link is gone (a newcomer from its address may take its place) when
// nothing came back on it this long and kRoundTripsBeforeGone round trips,
// while its retransmission timer fired kRetransmitsBeforeGone times in a
// row, or while probes went unanswered.
constexpr std::chrono::milliseconds kViewerQuietBeforeReplaced{1000};
constexpr unsigned kRoundTripsBeforeGone = 4;
constexpr unsigned kRetransmitsBeforeGone = 2;
// A viewer whose receive window is shut is probed by its kernel at intervals
// that double (some 13 s apart after 20 s, 26 s after 40 s), and every
// answer counts as heard; one lost on a lossy link is no lost link, so this
// many unanswered in a row are.
constexpr unsigned kUnansweredWindowProbes = 2;
// The worker reads each viewer's link state at most this often.
constexpr std::chrono::milliseconds kViewerLinkWatchGap{20};

// How long the link has brought nothing back while something waited for it
// (data in flight or held back by a shut window, or a keep-alive probe that
// went unanswered); 0 while nothing waits or what waits is answered.
GROUPCAST_EXPORT std::chrono::milliseconds LinkQuietFor(const ksnet::TcpLinkState& link);

// The link is gone: see kViewerQuietBeforeReplaced. A link that answers
// is never gone, also when a picture or a keep-alive waits for its answer
// after a long time of nothing sent.
GROUPCAST_EXPORT bool LinkGone(const ksnet::TcpLinkState& link);

// What waits for a viewer, in bytes.
struct ViewerBacklog {
    // Queued behind the frame on its way (behind the newest key frame on its
    // way, when one is), in the server's queue and in the socket.
    unsigned long long waiting = 0;
    // Of those, sent and not acknowledged yet.
    unsigned long long inFlight = 0;
};

// What waits would take longer than kViewerBehindLimit to cross at the
// link's delivery rate (LinkRateAverage, as the server reads it), beyond
// what one round trip of the path (`minRttUs`, the server's
// RecentLeastRoundTrip) keeps in flight. A rate
// not known yet, or held back by the sender having little to send (only a
// lower bound of the link's), proves nothing: a viewer really behind gives
// its kernel more than the link carries, and the next reading says so.
GROUPCAST_EXPORT bool FallsBehind(const ViewerBacklog& backlog, const ksnet::TcpLinkState& link);

// A frame that has waited `waited` in the server's queue, queued with
// `ahead` bytes not acknowledged up to its end (its own included), is the
// past: it
// waited a round trip, the crossing of those bytes and kViewerBehindLimit
// more (its reader paused, or the rate read last is no more the link's).
GROUPCAST_EXPORT bool IsPastFrame(std::chrono::milliseconds waited, unsigned long long ahead,
                                  const ksnet::TcpLinkState& link);

// The rate a viewer's link delivers: the bytes acknowledged over the last
// three round trips (at least kViewerRateWindow, at most
// kViewerRateWindowMost) of the time the link had something to carry. The
// kernel's own delivery rate is one sample of the last round trip, and on
// a link that a reader's window clocks it swings by orders of magnitude. A reading that found data in flight and
// nothing delivered counts: acknowledgements come in bursts, a round trip
// apart on a far link, and the link's rate is what they carry over time,
// not within a burst. A reading with nothing in flight (the link idle, or
// the reader's window shut) proves nothing, nor does a lower rate while
// nothing waited for the link (the sender had little to send). What was
// read more than two windows ago is forgotten all the same: a link that
// carried a still desktop or a paused reader for a while tells its rate
// anew, once it has more to carry than it takes.
constexpr std::chrono::milliseconds kViewerRateWindow{1000};
constexpr std::chrono::milliseconds kViewerRateWindowMost{10000};

class GROUPCAST_EXPORT LinkRateAverage {
public:
    // `delivered` bytes were acknowledged in the `dt` since the last reading;
    // `inFlight` tells whether data waited for its acknowledgement then,
    // `senderLimited` whether nothing else waited for the link (in the
    // kernel or the server's queue).
    void Add(std::chrono::duration<double> dt, unsigned long long delivered, bool inFlight, bool senderLimited,
             std::chrono::microseconds roundTrip);
    double Rate() const;  // bytes a second; 0 before the first delivery

private:
    struct Reading {
        double seconds;
        unsigned long long delivered;
        double at;  // the time of the reading, in seconds of all the readings
    };
    void Forget();  // the oldest reading
    std::deque<Reading> m_readings;  // oldest first, within the window
    double m_seconds = 0;  // of the readings kept
    unsigned long long m_delivered = 0;
    double m_clock = 0;  // seconds of all the readings
};

// The path's round trip, as the lateness rule takes it: the least smoothed
// round trip read within the last kPathRoundTripWindow or so (between one
// and two of them). Not the least of the connection's life, which the
// kernel keeps for minutes: a link whose delay grew (a VPN came up, a
// Wi-Fi roamed) would never have its new round trip's worth in flight
// count as on its way.
constexpr std::chrono::milliseconds kPathRoundTripWindow{4000};

class GROUPCAST_EXPORT RecentLeastRoundTrip {
public:
    using Clock = std::chrono::steady_clock;
    void Add(Clock::time_point now, unsigned roundTripUs);
    unsigned LeastUs() const;  // 0 before the first reading

private:
    Clock::time_point m_since{};  // the current span began
    unsigned m_now = 0;           // least of the current span
    unsigned m_before = 0;        // least of the span before it
};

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

// The addresses a server serves, each with the number of receivers known
// there (the group's members behind one NAT, two programs of one machine).
using GroupViewerCounts = std::map<std::string, unsigned>;

// The addresses a server serves, shared by its viewers. Any thread.
class GROUPCAST_EXPORT GroupAllowList {
public:
    void Set(std::set<std::string> addresses);
    void Set(GroupViewerCounts viewers);
    bool Allows(const std::string& address) const { return ViewersAt(address) > 0; }
    // The receivers known at the address; 0 when it is not served.
    unsigned ViewersAt(const std::string& address) const;

private:
    mutable std::mutex m_mutex;
    GroupViewerCounts m_viewers;  // under m_mutex; no entry of 0
};

// Per-viewer counters, for logs, tests and benchmarks.
struct GroupViewerStats {
    std::string key;
    std::size_t queuedBytes = 0;
    unsigned long long framesQueued = 0;
    unsigned long long framesDropped = 0;
    unsigned long long keyFrameRequests = 0;
};

// The key frames that the viewers of one server cause, paced: at most one
// asked of the dispatcher every kViewerKeyFrameGap; a request within the
// gap is held and served at its end (Serve). Any thread; its mutex guards
// its own state only and is never held while it asks the dispatcher.
class GROUPCAST_EXPORT ViewerKeyFramePacer {
public:
    using Clock = std::chrono::steady_clock;
    explicit ViewerKeyFramePacer(Avhub::VideoSourceDispatcher* dispatcher) : m_dispatcher(dispatcher) {}
    // A viewer needs a key frame: asked for now when the gap has passed,
    // else at its end.
    void Ask(Clock::time_point now);
    // Asked for now whatever the gap (a viewer that would be alone costs
    // nobody else); the gap starts again.
    void AskAtOnce(Clock::time_point now);
    // A held request whose gap has passed is asked for. The worker, often.
    void Serve(Clock::time_point now);
    // Requests passed to the dispatcher so far.
    unsigned long long Asked() const { return m_asked.load(); }

private:
    void Request();

    Avhub::VideoSourceDispatcher* const m_dispatcher;
    std::mutex m_mutex;
    bool m_askedOnce = false;   // under m_mutex
    Clock::time_point m_last{};  // the last request passed on, under m_mutex
    bool m_held = false;         // a request waits for the gap's end, under m_mutex
    std::atomic<unsigned long long> m_asked{0};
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
    // Queues a copy of the bytes as they are. Any thread.
    void SendBytes(char* data, int len);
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
    // LinkQuietFor of the last WatchLink. Worker.
    std::chrono::milliseconds QuietFor() const
    {
        return m_linkRead ? LinkQuietFor(m_link) : std::chrono::milliseconds{0};
    }
    // LinkGone of the last WatchLink. Worker.
    bool Gone() const { return m_linkRead && LinkGone(m_link); }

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
    ksnet::TcpLinkState LinkNow() const;
    // Whether the viewer is within its bounds of time (FallsBehind,
    // IsPastFrame); *keyOnItsWay tells whether a key frame queued for it is
    // not acknowledged yet. Forgets the frames acknowledged. Output thread.
    bool WithinTime(std::chrono::steady_clock::time_point now, const ksnet::TcpLinkState& link,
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
    unsigned long long m_lastKeyBytes = 0;  // of the last key frame queued
    std::deque<Unacknowledged> m_unacknowledged;  // oldest first
    std::atomic<unsigned long long> m_framesQueued{0};
    std::atomic<unsigned long long> m_framesDropped{0};
    std::atomic<unsigned long long> m_keyRequests{0};
    // Bytes queued on the connection since it began, and what the worker
    // read of the link last: how many of them its kernel says the viewer's
    // kernel acknowledged, what it holds unsent, the rate it delivers while
    // it has something to deliver (averaged, see UpdateRate), whether the
    // kernel's last sample was held back by the sender, and round trips.
    std::atomic<unsigned long long> m_bytesQueued{0};
    std::atomic<unsigned long long> m_bytesAcked{0};
    std::atomic<unsigned> m_notSent{0};
    std::atomic<unsigned long long> m_rate{0};
    std::atomic<bool> m_appLimited{false};
    std::atomic<unsigned> m_rttUs{0};
    std::atomic<unsigned> m_minRttUs{0};
    // Folds the bytes delivered since the last reading into the rate.
    // Worker.
    void UpdateRate(std::chrono::steady_clock::time_point now);
    // Worker only:
    ksnet::TcpLinkState m_link;
    bool m_linkRead = false;
    std::chrono::steady_clock::time_point m_rateAt{};
    unsigned long long m_rateAcked = 0;
    LinkRateAverage m_rateAverage;
    RecentLeastRoundTrip m_pathRoundTrip;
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
    // A viewer whose link brought nothing back this long while data waited
    // for it (LinkQuietFor) is gone: its link went away. A shut receive
    // window whose probes are answered is no silence. TcpServer's bound on
    // unacknowledged data by default. Before Start.
    void SetViewerUnacknowledgedLimit(std::chrono::milliseconds limit)
    {
        m_unacknowledgedLimit =
            limit.count() > 0 ? limit : std::chrono::milliseconds{TcpServer::kUnacknowledgedLimitMs};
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
    // Queues the bytes as they are on every viewer.
    void SendTcpData(char* data, int len);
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
    // those quiet for the unacknowledged limit. Worker, under m_itemMutex.
    void WatchLinksLocked();
    // Reads the viewer's link; a kernel that does not tell is told once.
    // Worker, under m_itemMutex.
    bool WatchLinkLocked(ScreenGroupTcpServerItem& item);
    // Closes a new connection with a refusal line. Worker.
    void Refuse(ksnet::SOCKET& sock, const sockaddr_in& peer, const std::string& why);
    // Closes one viewer: its close line, its disconnect call-back, then the
    // item. Worker, under m_itemMutex.
    Items::iterator CloseLocked(Items::iterator it, const std::string& why);

    unsigned short m_port = 0;
    std::recursive_mutex m_itemMutex;
    Items m_items;  // under m_itemMutex, oldest first
    std::function<void(std::string)> m_disconnectCallback;
    std::function<void(std::string)> m_connectCallback;
    const std::shared_ptr<GroupAllowList> m_allowed;  // of every viewer
    std::size_t m_queueBytes = kViewerQueueBytes;
    std::chrono::milliseconds m_unacknowledgedLimit{TcpServer::kUnacknowledgedLimitMs};
    std::chrono::steady_clock::time_point m_lastWatch{};  // worker
    // Since when each address holds more viewers than it is allowed; worker.
    std::map<std::string, std::chrono::steady_clock::time_point> m_overSince;
    bool m_linkUnknownTold = false;  // worker
    const std::shared_ptr<GroupFramePackets> m_packets;  // of every viewer
    Avhub::VideoSourceDispatcher* m_dispatcher;
    std::shared_ptr<ViewerKeyFramePacer> m_pacer;  // made with the dispatcher, of every viewer
    kslog::LogPace m_refusalLines;  // worker
};
