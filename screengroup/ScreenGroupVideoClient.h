// One group video stream received: the connection from a viewing receiver to
// a group video server, cut back into the packets of the group video format
// (see ScreenGroupTcpServer.h) and handed one by one to the data observer.
//
// The length field comes from a peer on the LAN: a packet longer than
// kMaxGroupPacketBytes is a broken or hostile stream and its connection is
// closed (a TCP stream cannot be resynchronised), before anything is
// allocated; sizes are computed in size_t.
//
// The end of the stream (the server closed it, the connection broke, or the
// stream was cut off as broken) shows in HasEnded, so that the owner can end
// the view; the client itself only stops reading.
//
// Threads: everything after Start runs on the client's worker thread,
// including OnVideoData, which may block (the stream then waits for it). The
// destructor wakes and joins the worker before the socket is closed.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "command/transport/TcpConnectionItem.h"
#include "command/transport/Thread.h"
#include "groupcast_export.h"

// An encoded access unit never exceeds its raw picture: a 4K I420 picture.
constexpr std::size_t kRaw4kI420Bytes = 3840u * 2160u * 3u / 2u;
constexpr std::size_t kMaxGroupPacketBytes = kRaw4kI420Bytes;
// Zeroed bytes after every payload (decoders read a little past the end).
constexpr std::size_t kGroupPacketPadding = 32;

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

    // Before Start.
    void RegisterObserver(ScreenGroupVideoClientDataObserver* observer) { m_observer = observer; }
    void Start();
    // True once the stream has ended. Any thread.
    bool HasEnded() const { return m_ended.load(); }

    // The parser; fed every received block in order. Worker thread.
    void TryParse(char* data, int len) override;

protected:
    // Closes the socket; the first close marks the end of the stream.
    void CloseSocket() override;

private:
    struct Packet {
        uint32_t length = 0;
        uint32_t timestamp = 0;
        std::size_t received = 0;
        std::unique_ptr<unsigned char[]> data;  // length + kGroupPacketPadding zero bytes
    };

    void WorkingThread() override;
    void HeaderComplete();

    ScreenGroupVideoClientDataObserver* m_observer = nullptr;
    int m_state = 0;  // 0..7: header bytes read; 8: payload; 9: broken stream
    uint32_t m_length = 0;
    uint32_t m_timestamp = 0;
    std::shared_ptr<Packet> m_packet;
    std::atomic<bool> m_ended{false};
};
