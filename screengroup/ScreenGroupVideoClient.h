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
// broke, the stream was cut off as broken, or it brought nothing for the
// owner's read deadline) is told once to the owner's end call-back, with
// its reason, and shows in HasEnded; the client itself only stops reading.
// The owner ends the view. Deleting the client tells nothing.
//
// The read deadline (off unless the owner sets one) notices a link that
// went away without a FIN or an RST (cable, Wi-Fi, power), which TCP itself
// would notice only after minutes. Group video servers repeat a still
// picture at least once a second, so kLostStreamDeadline without a byte is a
// lost link, not a still screen. It counts from the first byte received:
// until the owner asks for the stream nothing flows, and a link lost before
// that leaves nothing on the screen to freeze. Time spent in OnVideoData
// (a sink that waits for room) does not count.
//
// Threads: everything after Start runs on the client's worker thread,
// including OnVideoData, which may block (the stream then waits for it),
// and the end call-back, which must not delete the client (deleting joins
// that thread): it hands the end to another thread. The destructor wakes
// and joins the worker before the socket is closed.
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

// An encoded access unit never exceeds its raw picture: a 4K I420 picture.
constexpr std::size_t kRaw4kI420Bytes = 3840u * 2160u * 3u / 2u;
constexpr std::size_t kMaxGroupPacketBytes = kRaw4kI420Bytes;
// Zeroed bytes after every payload (decoders read a little past the end).
constexpr std::size_t kGroupPacketPadding = 32;
// A group stream that brings nothing for this long is lost: its server
// repeats a still picture at least once a second.
constexpr std::chrono::milliseconds kLostStreamDeadline{3000};

// Why a group stream ended.
enum class GroupStreamEnd {
    Closed,     // the server closed the connection (FIN)
    Failed,     // the connection was reset or broke (RST, an error)
    Lost,       // nothing came for the read deadline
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
    // Ends the stream as lost when nothing comes for `deadline` once
    // something came (zero, the default: never). Before Start.
    void SetReadDeadline(std::chrono::milliseconds deadline) { m_deadline = deadline; }
    void Start();
    // True once the stream has ended. Any thread.
    bool HasEnded() const { return m_ended.load(); }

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

    void WorkingThread() override;
    void HeaderComplete();
    // Closes the socket and ends the stream for `why`. Worker.
    void End(GroupStreamEnd why);

    ScreenGroupVideoClientDataObserver* m_observer = nullptr;
    int m_state = 0;  // 0..7: header bytes read; 8: payload; 9: broken stream
    uint32_t m_length = 0;
    uint32_t m_timestamp = 0;
    std::shared_ptr<Packet> m_packet;
    std::atomic<bool> m_ended{false};
    EndCallback m_endCallback;
    std::chrono::milliseconds m_deadline{0};
    // Worker: the reason of a close in progress, and when the worker last
    // finished with what it received (unset before the first byte).
    GroupStreamEnd m_endReason = GroupStreamEnd::Failed;
    std::chrono::steady_clock::time_point m_lastHeard{};
    bool m_heard = false;
    std::unique_ptr<char[]> m_receiveBuffer;
    // A header announcing no bytes is logged at most once a second.
    kslog::LogPace m_emptyPacketLines;
};
