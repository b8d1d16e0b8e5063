// One sender's video or audio stream server: listens on the first free port
// of its candidates, keeps at most one connection (the newest wins) and runs
// it on a worker thread of its own. The video server also owns the frame
// acknowledgement listener on its port + 1.
//
// Threads: the worker runs accept, read, framing, acknowledgement and both
// call-backs (which may block; the stream is not read meanwhile). The
// setters run on dispatcher workers. `m_mutex` (recursive) guards the
// connection, the call-backs and the feedback listener; the worker holds it
// while it handles the connection, and the disconnect call-back is called
// after it is released. The destructor stops and joins the worker before it
// releases anything the worker uses.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "command/transport/TcpServer.h"
#include "command/transport/Thread.h"
#include "projection/AVTcpClientItem.h"
#include "viewdeck_export.h"

class CTcpHandler;

// Candidate ports, tried in order, 50 each.
constexpr unsigned short kVideoPortFirst = 49200;
constexpr unsigned short kAudioPortFirst = 49300;
constexpr int kStreamPortCount = 50;

class VIEWDECK_EXPORT AVTcpManager : public TcpServer, public Thread {
public:
    // `senderIp` is the address of the sender's command connection: stream and
    // feedback connections from any other address are closed at once.
    // Nothing is bound or started yet.
    AVTcpManager(const std::string& uuid, bool isVideo, uint8_t version, const std::string& senderIp);
    ~AVTcpManager() override;

    // Binds the first candidate that binds, creates the feedback listener
    // (video) and starts the worker. False when no candidate bound (port 0)
    // or the worker could not start.
    bool StartTcpServer(const unsigned short* ports, int count);

    // Stored under the mutex; a connection made later gets a copy, and the
    // current connection gets it at once.
    void SetDataCallback(AVDataCallback callback);
    void SetDisconnectCallback(AVDisconnectCallback callback);

    // The bound port, 0 when none.
    unsigned short GetPort() const;
    // The feedback listener's port (video), 0 for audio or when the listener
    // could not be made.
    unsigned short GetCTcpPort() const;

protected:
    bool BuildFdSet(FdSet& fdSet) override;
    bool ProcessFdSet(FdSet& fdSet) override;
    void CreateConnection(ksnet::SOCKET& socket, sockaddr& address) override;
    void WorkingThread() override;

private:
    const std::string m_uuid;
    const bool m_isVideo;
    const uint8_t m_version;  // of the start request; kept, not used
    const std::string m_senderIp;
    unsigned short m_port = 0;       // set before the worker starts
    unsigned short m_ctcpPort = 0;   // set before the worker starts
    AVDataCallback m_dataCallback;              // under m_mutex
    AVDisconnectCallback m_disconnectCallback;  // under m_mutex
    std::shared_ptr<AVTcpClientItem> m_client;  // under m_mutex
    std::shared_ptr<CTcpHandler> m_feedback;    // under m_mutex
    mutable std::recursive_mutex m_mutex;
};
