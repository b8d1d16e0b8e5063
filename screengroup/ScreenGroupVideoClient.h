// One group video stream received: the connection from a viewing receiver to
// a group video server, cut back into the packets of the group video format
// (see ScreenGroupTcpServer.h) and handed one by one to the data observer.
//
// The length field comes from a peer on the LAN: a packet longer than
// kMaxGroupPacketBytes is a broken or hostile stream and its connection is
// closed (a TCP stream cannot be resynchronised), before anything is
// allocated; sizes are computed in size_t.
//
// The end of the stream (the server closed it, the connection was reset or
// broke, the stream was cut off as broken, or the link was lost) is told
// once to the owner's end call-back, with its reason, and shows in
// HasEnded; the client itself only stops reading. The owner ends the view.
// Deleting the client tells nothing.
//
// A viewer never writes on its connection, so after a radio drop or a cable
// pulled only the server's retransmissions end the silence, and TCP backs
// them off (some 3 s between them after 3 s of loss): a link that came back
// would wait seconds for its next picture. The owner's link watch (off
// unless set) rides that out. A silent stream is not yet a silent link: the
// server's own source may be quiet (a relay whose sharer's link is silent,
// a server stopped for a moment), and dialling such a server again only
// asks it for key frames it cannot give. So once the stream has brought
// its first byte the kernel probes the connection whenever it has been idle
// for a second (keep-alive, which the server's kernel answers whatever its
// program does), and the watch judges the link by what comes back on it:
// bytes, acknowledgements, a new connection. Once none of them came for
// `redialAfter` the client dials the same server again from the same local
// address, one attempt at a time, each given `connectTimeout`, while the
// view stays, and goes on dialling until bytes come or an attempt connects
// (a link that came back answers a probe long before the server's backed-off
// retransmission is due). The server takes a new connection from an address
// it serves as that viewer's replacement and starts it at a key frame; the
// first attempt that connects becomes the stream and the old connection is
// closed. A FIN or an RST from the server still ends the stream at once,
// and so does a refused attempt (nothing listens there any more).
//
// The link is lost when nothing came back on it and no attempt connected
// for `lostAfter`. The stream is given up when no picture (a packet with a
// slice) came for `noPictureAfter`, whatever else did: as NoPicture when
// bytes still come (the server is there, and a server that sends a byte now
// and then pins no frozen picture), as Lost when nothing comes (a server
// whose program was stopped for a while looks the same, and may be dialled
// again). It is given up as NoPicture too when its link went silent again
// after `redialsWithoutPicture` re-dials in a row connected and none of
// them brought a picture. Group video servers repeat a still picture at
// least once a second, so none of this is a still screen. The watch runs
// from the first byte received: until the owner asks for the stream nothing
// flows, and a link lost before that leaves nothing on the screen to freeze.
// Time spent in OnVideoData (a sink that waits for room) is neither silence
// nor a missing picture, and neither is a pause of the whole process (it
// was stopped, or starved of the processor): the watch reads what waits in
// the socket before it judges.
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

// How a viewer rides out a link that goes silent (see above); a zero
// duration turns that part off.
struct GroupLinkWatch {
    std::chrono::milliseconds redialAfter{0};     // nothing back on the link this long: dial the server again
    std::chrono::milliseconds connectTimeout{0};  // each attempt's wait for its connection
    std::chrono::milliseconds lostAfter{0};       // nothing back and no new connection: the link is lost
    std::chrono::milliseconds noPictureAfter{0};  // no picture, whatever else came: the stream is given up
    unsigned redialsWithoutPicture{0};            // this many connected re-dials without a picture: given up
};

// The watch of every viewer in a group. A server sends a picture at least
// once a second and the kernel probes a connection idle for a second, so
// 1.5 s without a byte or an acknowledgement is a link in trouble. Each
// attempt sends one SYN (Linux resends it only after 1 s) and waits 0.25 s,
// far above a LAN's round trip, so a link that came back connects within
// about a quarter of a second, and the key frame the server then asks for
// (its encoder re-encodes a still picture only every so often) is soon on
// its way. Outages of up to 5 s (a Wi-Fi hiccup) end nothing: the last byte
// may have come up to a second before the loss, and the link is given up
// 7.5 s after it, which still ends every view of a link gone for good
// within 8 s. Ten seconds without a picture leave room for a large key
// frame on a slow link; three re-dials in a row that connected and brought
// no picture are a server that takes connections and shows nothing.
constexpr GroupLinkWatch kGroupViewerWatch{std::chrono::milliseconds(1500), std::chrono::milliseconds(250),
                                           std::chrono::milliseconds(7500), std::chrono::milliseconds(10000), 3};

// Why a group stream ended.
enum class GroupStreamEnd {
    Closed,     // the server closed the connection (FIN)
    Failed,     // the connection was reset or broke (RST, an error)
    Lost,       // the link watch gave the link up, or a stream that brought nothing for long
    NoPicture,  // the server answered, but what it sent (or its re-dials) brought no picture for long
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
    // What an attempt came to: a connection takes the stream over, a
    // refusal ends it, anything else waits for the next. Worker.
    void Redial(Clock::time_point now, screengroup::GroupRedial::Result result);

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
    // since the last picture.
    screengroup::GroupRedial m_redial;
    bool m_redialing = false;
    unsigned m_redialsSincePicture = 0;
    std::unique_ptr<char[]> m_receiveBuffer;
    // A header announcing no bytes is logged at most once a second.
    kslog::LogPace m_emptyPacketLines;
};
