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
// Peers are any host on the LAN, so:
// - only addresses on the allow-list (set by the owner: the group's members
//   while the host broadcasts, the inviting host while a member shares) are
//   served; other connections are closed at once, and a viewer whose address
//   leaves the list is queued no further frame and closed by the worker;
// - what waits for a viewer is bounded in time (kViewerBehindLimit) as well
//   as in bytes (kViewerQueueBytes): a frame is dropped whole when it would
//   not fit in the queue, or when the oldest frame of the viewer's that its
//   kernel has not acknowledged yet (in this queue or in the socket's) was
//   queued kViewerBehindLimit ago or more; so is every frame after it up to
//   the next key frame that comes while the viewer is within both bounds.
//   Once it is, the dispatcher is asked for one, again every
//   kDroppingKeyFrameGap while none came (the encoder makes key frames only
//   when asked). A viewer on a link narrower than the stream thus shows
//   fewer pictures, never old ones; a packet is never half queued, and a
//   viewer that stopped reading never holds the encoder's output thread up
//   nor slows the other viewers.
// - a viewer is its link, not its address: two programs of one machine, or
//   receivers behind one NAT, view side by side. A viewer dials again over
//   a link that went silent (ScreenGroupVideoClient), so a new connection
//   from an address served already replaces the viewers of that address
//   whose own link has gone quiet (LinkQuietFor at least
//   kViewerQuietBeforeReplaced); it is served beside the others otherwise.
//   Either way it starts at a key frame, which the dispatcher is asked for.
//   Call-backs are per connection (its key): the newcomer's connect
//   call-back comes first, then a replaced one's disconnect call-back.
// - a viewer is let go when its link stays quiet for the unacknowledged
//   limit (SetViewerUnacknowledgedLimit), judged by the worker from what
//   the kernel heard, never because the viewer's receive window is shut: a
//   reader that pauses (a receiver stopped, busy or swapping) keeps its
//   connection for as long as its kernel answers, and its queue stays
//   within the bounds above. The kernel's own bound on unacknowledged data
//   (TCP_USER_TIMEOUT) is off on viewer sockets: on Linux it also aborts a
//   connection whose window stays shut past it, answered probes or not.
// - the stream's recurring lines (its parameter sets, a viewer falling
//   behind or resuming, a refused connection) are written at most once a
//   second each, per stream and per viewer; a line says how many like it
//   were left out since the last, and the count still open when the stream,
//   viewer or server goes is written then.
//
// Threads and locks:
// - The manager's worker accepts, reads and writes every viewer socket.
//   m_itemMutex (recursive) guards the item list during BuildFdSet,
//   ProcessFdSet, CreateConnection, SendTcpData and GetViewerStats; the
//   connect and disconnect call-backs run on the worker with it held.
// - SeparateSPSAndPPS runs on the dispatcher's output thread inside its
//   fan-out (under the dispatcher's table mutex) and only appends to the
//   item's send queue, which has its own lock. A frame is cut and laid out
//   once for all viewers of a server (GroupFramePackets, under its own
//   mutex), and the viewers queue that one read-only buffer. Lock order:
//   item mutex, then dispatcher mutex (an item unregisters in its
//   destructor); dispatcher mutex, then the frame-packets mutex or the
//   send-queue lock (writing), never both.
// - The worker reads each viewer's TCP_INFO (WatchLink) and publishes how
//   many of its bytes were acknowledged in an atomic, which the output
//   thread compares with the frames it queued (the time bound).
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
#include "command/transport/Thread.h"
#include "groupcast_export.h"
#include "platform/log/LogPace.h"
#include "stream_dispatch/VideoSourceDispatcher.h"

// The group video ports: the first of these that binds.
constexpr unsigned short kGroupVideoFirstPort = 49425;
constexpr int kGroupVideoPortCount = 25;
constexpr int kGroupPacketHeaderBytes = 8;
// A viewer's queue: at 1080p30 screen content some seconds of stream, and
// room for several 4K key frames.
constexpr std::size_t kViewerQueueBytes = 8u * 1024u * 1024u;
// While a viewer waits for a key frame that fits, the dispatcher is asked
// again at most this often.
constexpr std::chrono::milliseconds kDroppingKeyFrameGap{1000};
// A viewer whose oldest frame not yet acknowledged by its kernel waits this
// long is behind: it drops to the next key frame. What a member shows is then
// about this much behind the source at most, plus the key frame's own way.
constexpr std::chrono::milliseconds kViewerBehindLimit{1000};
// A new connection from a viewer's address replaces that viewer once its
// link has been quiet this long (its retransmissions went unanswered).
constexpr std::chrono::milliseconds kViewerQuietBeforeReplaced{1000};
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

class GROUPCAST_EXPORT ScreenGroupTcpServerItem : public TcpConnectionItem {
public:
    // Takes the socket; registers SeparateSPSAndPPS under `key` with the
    // dispatcher once the server's wake event is set, so the first frame
    // already wakes the server. `packets` is shared by the viewers of one
    // server; null: the item cuts every frame for itself. Frames are queued
    // only while `allowed` lists the viewer's address (null: always). A
    // viewer that `startsAtKeyFrame` (one that replaces an earlier
    // connection, whose decoder has pictures of the stream already) gets
    // nothing before a key frame.
    ScreenGroupTcpServerItem(ksnet::SOCKET& sock, const sockaddr& peer, std::string key,
                             Avhub::VideoSourceDispatcher* dispatcher, std::shared_ptr<ksnet::WakeEvent> wake,
                             std::size_t queueBytes = kViewerQueueBytes,
                             std::shared_ptr<GroupFramePackets> packets = nullptr,
                             std::shared_ptr<const GroupAllowList> allowed = nullptr, bool startsAtKeyFrame = false);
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

    // Reads what the kernel heard on the link, for LinkQuietFor and for the
    // time bound; false when it cannot be read. Worker.
    bool WatchLink();
    // LinkQuietFor of the last WatchLink. Worker.
    std::chrono::milliseconds QuietFor() const
    {
        return m_linkRead ? LinkQuietFor(m_link) : std::chrono::milliseconds{0};
    }

    // What viewers send is read and dropped.
    void TryParse(char*, int) override {}

private:
    // Asks the dispatcher for a key frame. Output thread.
    void AskKeyFrame(std::chrono::steady_clock::time_point now);
    // How long the oldest frame not yet acknowledged has waited; 0 when none
    // waits. Forgets the frames acknowledged. Output thread.
    std::chrono::milliseconds WaitedFor(std::chrono::steady_clock::time_point now);
    // Queues bytes as they are, counting them into the stream. Any thread.
    bool Push(const std::shared_ptr<TcpDataBuffer>& buffer);

    const std::string m_key;
    Avhub::VideoSourceDispatcher* const m_dispatcher;
    const std::size_t m_queueBytes;
    const std::shared_ptr<GroupFramePackets> m_packets;
    const std::shared_ptr<const GroupAllowList> m_allowed;
    const std::string m_address;  // the viewer's, as the allow-list names it
    // Output thread only:
    bool m_dropping = false;  // waiting for a key frame that fits
    std::chrono::steady_clock::time_point m_lastAsked{};  // the last key frame asked for, while dropping
    std::atomic<unsigned long long> m_framesQueued{0};
    std::atomic<unsigned long long> m_framesDropped{0};
    std::atomic<unsigned long long> m_keyRequests{0};
    // Bytes queued on the connection since it began, and how many of them its
    // kernel says the viewer's kernel acknowledged (the worker's last reading).
    std::atomic<unsigned long long> m_bytesQueued{0};
    std::atomic<unsigned long long> m_bytesAcked{0};
    struct Unacknowledged {
        unsigned long long end = 0;  // m_bytesQueued after the frame
        std::chrono::steady_clock::time_point queued;
    };
    std::deque<Unacknowledged> m_unacknowledged;  // output thread, oldest first
    // Worker only:
    ksnet::TcpLinkState m_link;
    bool m_linkRead = false;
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
    // Only viewers from these dotted IPv4 addresses are served; nobody until
    // this is called. A viewer already connected from an address no longer
    // listed gets no further frame and is closed by the worker, after its
    // disconnect call-back.
    void SetAllowedAddresses(std::set<std::string> addresses);
    // As SetAllowedAddresses, with the number of receivers known at each
    // address (an address of 0 is not served).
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
    // Queues the bytes as they are on every viewer.
    void SendTcpData(char* data, int len);
    std::vector<GroupViewerStats> GetViewerStats();

    bool BuildFdSet(FdSet& set) override;
    bool ProcessFdSet(FdSet& set) override;
    bool ConfigSocket(ksnet::SOCKET& sock) override;
    void CreateConnection(ksnet::SOCKET& sock, sockaddr& peer) override;

private:
    void WorkingThread() override;
    Avhub::VideoSourceDispatcher* Dispatcher();
    // Closes the viewers whose address left the allow-list. Worker, under
    // m_itemMutex, before their sockets go into a wait.
    void DropDisallowedLocked();
    // Reads every viewer's link (at most every kViewerLinkWatchGap) and closes
    // those quiet for the unacknowledged limit. Worker, under m_itemMutex.
    void WatchLinksLocked();
    // Closes one viewer: its disconnect call-back, then the item. Worker,
    // under m_itemMutex.
    std::list<std::unique_ptr<ScreenGroupTcpServerItem>>::iterator
    CloseLocked(std::list<std::unique_ptr<ScreenGroupTcpServerItem>>::iterator it);

    unsigned short m_port = 0;
    std::recursive_mutex m_itemMutex;
    std::list<std::unique_ptr<ScreenGroupTcpServerItem>> m_items;  // under m_itemMutex
    std::function<void(std::string)> m_disconnectCallback;
    std::function<void(std::string)> m_connectCallback;
    const std::shared_ptr<GroupAllowList> m_allowed;  // of every viewer
    std::size_t m_queueBytes = kViewerQueueBytes;
    std::chrono::milliseconds m_unacknowledgedLimit{TcpServer::kUnacknowledgedLimitMs};
    std::chrono::steady_clock::time_point m_lastWatch{};  // worker
    const std::shared_ptr<GroupFramePackets> m_packets;  // of every viewer
    Avhub::VideoSourceDispatcher* m_dispatcher;
    kslog::LogPace m_refusalLines;  // worker
};
