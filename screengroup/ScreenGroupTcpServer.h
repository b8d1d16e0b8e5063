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
// - each viewer's queue is bounded in bytes (kViewerQueueBytes): a frame that
//   would not fit is dropped whole, and so is every frame after it up to the
//   next key frame that fits, which the dispatcher is asked for then and, for
//   as long as the viewer has room again and none came, once every
//   kDroppingKeyFrameGap (the encoder makes key frames only when asked, and
//   one that came while the queue was still full was dropped too). A packet
//   is never half queued, and a viewer that stopped reading never holds the
//   encoder's output thread up nor slows the other viewers.
// - one viewer per address: a viewer dials again over a link that went
//   silent (ScreenGroupVideoClient), so a new connection from an address
//   served already replaces that viewer (its connect call-back comes first,
//   then the old one's disconnect call-back) and starts at a key frame,
//   which the dispatcher is asked for.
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
// - SetAllowedAddresses and the stats may be called from any thread. The
//   allow-list has a mutex of its own, taken last and held for a lookup or a
//   replacement only.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <list>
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

// The addresses a server serves, shared by its viewers. Any thread.
class GROUPCAST_EXPORT GroupAllowList {
public:
    void Set(std::set<std::string> addresses);
    bool Allows(const std::string& address) const;

private:
    mutable std::mutex m_mutex;
    std::set<std::string> m_addresses;  // under m_mutex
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
    void SendBytes(char* data, int len) { SendSharedData(data, len); }
    GroupViewerStats Stats() const;
    // The viewer's address is (still) on the allow-list. Any thread.
    bool IsAllowed() const;

    // The viewer's address, as the allow-list names it.
    const std::string& Address() const { return m_address; }

    // What viewers send is read and dropped.
    void TryParse(char*, int) override {}

private:
    // Asks the dispatcher for a key frame. Output thread.
    void AskKeyFrame(std::chrono::steady_clock::time_point now);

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
    // The queue bound of later viewers (kViewerQueueBytes by default); before Start.
    void SetViewerQueueBytes(std::size_t bytes) { m_queueBytes = bytes; }
    // A viewer whose stream has waited this long for its acknowledgement is
    // gone (its link went away); TcpServer's bound otherwise. Before Start.
    void SetViewerUnacknowledgedLimit(std::chrono::milliseconds limit) { m_unacknowledgedLimit = limit; }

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

    unsigned short m_port = 0;
    std::recursive_mutex m_itemMutex;
    std::list<std::unique_ptr<ScreenGroupTcpServerItem>> m_items;  // under m_itemMutex
    std::function<void(std::string)> m_disconnectCallback;
    std::function<void(std::string)> m_connectCallback;
    const std::shared_ptr<GroupAllowList> m_allowed;  // of every viewer
    std::size_t m_queueBytes = kViewerQueueBytes;
    std::chrono::milliseconds m_unacknowledgedLimit{0};
    const std::shared_ptr<GroupFramePackets> m_packets;  // of every viewer
    Avhub::VideoSourceDispatcher* m_dispatcher;
    kslog::LogPace m_refusalLines;  // worker
};
