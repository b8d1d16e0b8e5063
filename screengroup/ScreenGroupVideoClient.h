// One group video stream received: the connection from a viewing receiver to
// a group video server, cut back into the packets of the group video format
// (see ScreenGroupTcpServer.h) and handed one by one to the data observer.
// A length beyond kMaxGroupPacketBytes is a broken or hostile stream: its
// connection is closed before anything is allocated.
//
// The end of the stream is told once to the owner's end call-back, with its
// reason, and shows in HasEnded; the client itself only stops reading and
// the owner ends the view. Deleting the client tells nothing.
//
// The link watch (off unless set; every viewer of a group sets
// kGroupViewerWatch) judges the link by what comes back on it: bytes, a new
// connection, or the kernel's acknowledgements. A viewer never writes, so
// from the stream's first byte the kernel probes the connection whenever it
// has been idle for a second, and the server's kernel answers whatever its
// program does: a server stopped or with nothing to send still answers. Its
// rules, each a field of GroupLinkWatch:
// - nothing back for `redialAfter`: the link is in trouble; the client dials
//   the same server again from the same local address (the server knows a
//   viewer by it and starts a new connection at a key frame), one attempt
//   at a time, each given `connectTimeout`, until bytes come or an attempt
//   connects; that one becomes the stream and the old one is closed;
// - nothing back and no attempt connected for `lostAfter`: Lost;
// - no picture (a packet with a slice) for `noPictureAfter` while the link
//   answers, whatever else came: NoPicture;
// - the link went silent again after `redialsWithoutPicture` re-dials in a
//   row that connected, stayed up (brought bytes, or answered for
//   `redialStaysUp`) and brought no picture: NoPicture;
// - a turn of the worker `readerPausedAfter` or more after its last one (the
//   process was stopped or starved, or the observer held a packet): what
//   waits on the connection is the past. Nothing more of it is handed on
//   and it is read no more; the client dials again as above, and the new
//   connection becomes the stream once it brings its first byte. The view
//   stays, and the pause counts as neither silence nor time without a
//   picture.
// A FIN or an RST from the server ends the stream at once (Closed, Failed),
// and so does a refused attempt (Closed: nothing listens there any more).
// The watch runs from the first byte received: until the owner asks for the
// stream nothing flows, and nothing is on the screen to freeze.
//
// Threads: everything after Start runs on the client's worker thread,
// including OnVideoData, which may block (the stream then waits for it),
// the re-dials, and the end call-back, which must not delete the client
// (deleting joins that thread): it hands the end to another thread. The
// destructor wakes and joins the worker before the sockets are closed.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "command/transport/TcpConnectionItem.h"
#include "command/transport/Thread.h"
#include "groupcast_export.h"
#include "platform/log/LogPace.h"
#include "screengroup/GroupRedial.h"

// An encoded access unit never exceeds its raw picture: a 4K I420 picture.
constexpr std::size_t kRaw4kI420Bytes = 3840u * 2160u * 3u / 2u;
constexpr std::size_t kMaxGroupPacketBytes = kRaw4kI420Bytes;
// Zeroed bytes after every payload (decoders read a little past the end).
constexpr std::size_t kGroupPacketPadding = 32;

// How a viewer judges its link (see above); a zero duration turns that
// rule off (`redialStaysUp` zero: a re-dial counts as it connects;
// `readerPausedAfter` needs `connectTimeout`).
struct GroupLinkWatch {
    std::chrono::milliseconds redialAfter{0};
    std::chrono::milliseconds connectTimeout{0};
    std::chrono::milliseconds lostAfter{0};
    std::chrono::milliseconds noPictureAfter{0};
    unsigned redialsWithoutPicture{0};
    std::chrono::milliseconds redialStaysUp{0};
    std::chrono::milliseconds readerPausedAfter{0};
};

// The watch of every viewer in a group.
// - redialAfter 1.5 s: a server sends a picture at least once a second and
//   the kernel probes a connection idle for a second, so this long without a
//   byte or an acknowledgement is a link in trouble.
// - connectTimeout 0.25 s: each attempt sends one SYN (Linux resends it only
//   after 1 s); far above a LAN's round trip, so a link that came back
//   connects within about a quarter of a second.
// - lostAfter 7.5 s: outages of up to 5 s (a Wi-Fi hiccup) end nothing, the
//   last byte having come up to a second before the loss, and a link gone
//   for good still ends every view within 8 s.
// - noPictureAfter 32 s: a sender stopped for up to 30 s (a hung laptop, a
//   process stopped) is busy, not gone, and its next picture may take up to
//   2 s once it runs again; past that, a server whose link answers and that
//   shows nothing (a broken one that sends only other bytes, a sender that
//   hangs for good) is given up. Bytes alone tell no broken server from a
//   paused one (a relay whose sharer hangs still sends a newcomer its
//   parameter sets), so both get this one bound.
// - redialsWithoutPicture 3, redialStaysUp 3 s: three re-dials in a row
//   whose link held and that showed nothing are a server that takes
//   connections and shows nothing; one whose link drops again within the
//   first probes' seconds (a marginal Wi-Fi, a large key frame on its way)
//   says nothing about the server.
// - readerPausedAfter 2 s: a turn of the worker waits at most 25 ms for its
//   socket and a sink that waits for room holds a packet for a frame or
//   two, so 2 s is a reader that was stopped; what waited for it is at
//   least that old.
constexpr GroupLinkWatch kGroupViewerWatch{std::chrono::milliseconds(1500),  std::chrono::milliseconds(250),
                                           std::chrono::milliseconds(7500),  std::chrono::milliseconds(32000),
                                           3,                                std::chrono::milliseconds(3000),
                                           std::chrono::milliseconds(2000)};

// Why a group stream ended.
enum class GroupStreamEnd {
    Closed,     // the server closed the connection (FIN)
    Failed,     // the connection was reset or broke (RST, an error)
    Lost,       // nothing came back on the link, and no new connection could be made, for long
    NoPicture,  // the link answered, but no picture came (on it or its re-dials) for long
    BadStream,  // the stream was cut off as broken (see kMaxGroupPacketBytes)
};
GROUPCAST_EXPORT const char* GroupStreamEndText(GroupStreamEnd end);

class GROUPCAST_EXPORT ScreenGroupVideoClientDataObserver {
public:
    virtual ~ScreenGroupVideoClientDataObserver() = default;
    // One complete payload, valid only during the call; (nullptr, 0) for a
    // packet that announced no bytes. Client's worker thread.
    virtual void OnVideoData(unsigned char* data, int len) = 0;
};

class GROUPCAST_EXPORT ScreenGroupVideoClient : public Thread, public TcpConnectionItem {
public:
    // Takes a connected TCP socket (from the connector).
    ScreenGroupVideoClient(ksnet::SOCKET sock, const sockaddr& peer);
    ~ScreenGroupVideoClient() override;

    using EndCallback = std::function<void(GroupStreamEnd)>;

    // Before Start.
    void RegisterObserver(ScreenGroupVideoClientDataObserver* observer) { m_observer = observer; }
    // Told once, on the worker, when the stream ends. Before Start.
    void SetEndCallback(EndCallback callback) { m_endCallback = std::move(callback); }
    // Rides out a silent link as `watch` says (off by default). Before Start.
    void SetLinkWatch(const GroupLinkWatch& watch) { m_watch = watch; }
    void Start();
    // True once the stream has ended. Any thread.
    bool HasEnded() const { return m_ended.load(); }
    // How it ended, once HasEnded. Any thread.
    GroupStreamEnd EndedAs() const { return m_endedAs.load(); }
    // How many times a re-dialled connection took the stream over. Any thread.
    unsigned Redials() const { return m_redials.load(); }

    // The parser; fed every received block in order. Worker thread.
    void TryParse(char* data, int len) override;

protected:
    // Closes the socket; the first close of an open socket ends the stream
    // (as failed unless a reason was noted before).
    void CloseSocket() override;
    // One receive, noting a peer's close apart from a broken connection.
    bool ProcessRead() override;
    // Not while the reader catches up: what waits is the past.
    bool WantsRead() const override { return !m_catchingUp; }

private:
    struct Packet {
        uint32_t length = 0;
        uint32_t timestamp = 0;
        std::size_t received = 0;
        std::unique_ptr<unsigned char[]> data;  // length + kGroupPacketPadding zero bytes
    };

    using Clock = std::chrono::steady_clock;

    void WorkingThread() override;
    void HeaderComplete();
    // Closes the socket and ends the stream for `why`. Worker.
    void End(GroupStreamEnd why);
    // The link watch, once a cycle: gives the stream up, or dials the
    // server again. Worker.
    void Watch(Clock::time_point now);
    // When something last came back on the stream's link: bytes, a new
    // connection or an acknowledgement. Worker.
    Clock::time_point LinkHeard(Clock::time_point now) const;
    // What an attempt came to: a connection takes the stream over (or,
    // while the reader catches up, waits for its first byte), a refusal
    // ends it, anything else waits for the next. True when the stream's
    // socket changed. Worker.
    bool Redial(Clock::time_point now, screengroup::GroupRedial::Result result);
    // Called at each turn of the worker and before each delivery: true when
    // the reader was paused since the last call (and the catch-up began).
    // Worker.
    bool ReaderWasPaused(Clock::time_point now);
    // The catch-up connection became readable: it becomes the stream when
    // it brought a byte (true), or is dropped when it closed. Worker.
    bool TakeFresh(Clock::time_point now);
    void AdoptFresh(Clock::time_point now);
    // A connected re-dial counts against the picture once its link stayed
    // up. Worker.
    void CountRedial(Clock::time_point now);

    ScreenGroupVideoClientDataObserver* m_observer = nullptr;
    int m_state = 0;  // 0..7: header bytes read; 8: payload; 9: broken stream
    uint32_t m_length = 0;
    uint32_t m_timestamp = 0;
    std::shared_ptr<Packet> m_packet;
    std::atomic<bool> m_ended{false};
    std::atomic<GroupStreamEnd> m_endedAs{GroupStreamEnd::Failed};  // set before m_ended
    EndCallback m_endCallback;
    GroupLinkWatch m_watch;
    std::atomic<unsigned> m_redials{0};
    // Worker: the reason of a close in progress; when the worker last
    // finished with what it received or connected again, with bytes, and
    // with a picture (all unset before the first byte).
    GroupStreamEnd m_endReason = GroupStreamEnd::Failed;
    Clock::time_point m_lastHeard{};
    Clock::time_point m_lastBytes{};
    Clock::time_point m_lastPicture{};
    bool m_heard = false;
    // Worker: whether the kernel probes the current connection.
    bool m_probed = false;
    // Worker: the attempts to dial the server again, from the stream's
    // local address; whether the client dials (from the silence of the link
    // until bytes come or an attempt connects); the attempts that connected
    // and stayed up since the last picture; whether the latest one is yet
    // to be counted, and when it connected.
    screengroup::GroupRedial m_redial;
    bool m_redialing = false;
    unsigned m_redialsSincePicture = 0;
    bool m_redialUncounted = false;
    Clock::time_point m_redialConnectedAt{};
    // Worker: the last turn (or delivery) of the worker; whether it catches
    // up after a pause, since when, and the new connection that waits for
    // its first byte. m_catchingUp is read by WantsRead on the worker.
    Clock::time_point m_lastTurn{};
    bool m_catchingUp = false;
    Clock::time_point m_catchUpSince{};
    ksnet::SOCKET m_fresh = ksnet::kInvalidSocket;
    std::unique_ptr<char[]> m_receiveBuffer;
    // A header announcing no bytes is logged at most once a second.
    kslog::LogPace m_emptyPacketLines;
};
