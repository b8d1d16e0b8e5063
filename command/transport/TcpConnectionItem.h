// One accepted connection of a socket server, with its queue of outgoing
// buffers, and TcpDataBuffer, one queued buffer.
//
// Threads: the server thread alone calls BuildFdSet, ProcessFdSet,
// ProcessRead, ProcessWrite, TryParse and CloseSocket. SendSharedData and
// PushSendBuffer may be called from any thread; m_sendMutex guards the queue,
// its count and byte total. The unsent rest of a buffer that the socket took
// only in part stays at the front and goes out first on the next writable
// cycle, so no byte of a record is lost or reordered.
//
// The queue is bounded twice: by entries (`limit`, the oldest whole buffer is
// dropped beyond it) and by bytes (`sendBudget`): a peer that stops reading
// makes the queue reach its budget, the buffer that would exceed it is not
// queued, and the connection is closed on the server thread's next cycle.
#pragma once

#include <atomic>
#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <string>

#include "cmdhub_export.h"
#include "command/transport/FdSet.h"
#include "platform/net/Socket.h"

class CMDHUB_EXPORT TcpDataBuffer {
public:
    // A copy of the bytes; length 0 when `bytes` is null or `length` is not
    // positive.
    TcpDataBuffer(const char* bytes, int length);
    // Room for `size` zero bytes, with length 0 until SetLength.
    explicit TcpDataBuffer(int size);
    virtual ~TcpDataBuffer();
    TcpDataBuffer(const TcpDataBuffer&) = delete;
    TcpDataBuffer& operator=(const TcpDataBuffer&) = delete;

    int GetLength() const { return m_length; }
    char* GetData() { return m_bytes.get(); }
    const char* GetData() const { return m_bytes.get(); }
    // Clamped to the room the buffer was made with.
    void SetLength(int length);

private:
    int m_length = 0;
    int m_capacity = 0;
    std::unique_ptr<char[]> m_bytes;
};

class CMDHUB_EXPORT TcpConnectionItem {
public:
    // Byte budget of a connection that does not choose one.
    static constexpr std::size_t kDefaultSendBudget = 16u * 1024u * 1024u;
    // Bytes taken by one receive; a readable cycle reads once.
    static constexpr int kReceiveSize = 65536;

    // Takes ownership of `socket` (it is set to none); copies the peer address.
    TcpConnectionItem(ksnet::SOCKET& socket, const sockaddr& address, int limit,
                      std::size_t sendBudget = kDefaultSendBudget);
    virtual ~TcpConnectionItem();
    TcpConnectionItem(const TcpConnectionItem&) = delete;
    TcpConnectionItem& operator=(const TcpConnectionItem&) = delete;

    // The peer's dotted IPv4 address (empty when it cannot be converted).
    std::string GetIP() const;
    // "address:port" of the peer, for logs.
    std::string GetNetMessage() const;
    // This end's dotted IPv4 address: this receiver as the peer reaches it
    // (empty once closed). Any thread.
    std::string GetLocalIP() const;
    sockaddr GetClientAddr() const;

    // Adds the socket to the exception set, to the read set unless the
    // connection holds back (WantsRead), and to the write set while bytes
    // wait; false (nothing added) once closed.
    virtual bool BuildFdSet(FdSet& fdSet);
    // Closes (and returns false) when the queue went over its budget, on an
    // exception, a failed read or a failed write; otherwise true.
    virtual bool ProcessFdSet(FdSet& fdSet);

protected:
    // Queues a copy of the bytes. Any thread.
    virtual void SendSharedData(char* data, int length);
    // Sends the front buffer (or its unsent rest) once; true when nothing is
    // queued or the socket would block; false on a failed send or a buffer of
    // length 0, which closes the connection.
    virtual bool ProcessWrite();
    // One receive of at most kReceiveSize bytes handed to TryParse; false when
    // the peer closed or the connection broke.
    virtual bool ProcessRead();
    virtual void CloseSocket();
    // False while the connection has received more than it has worked off:
    // its socket stays out of the read set, so the peer is held back by TCP.
    virtual bool WantsRead() const { return true; }
    // Works off part of what earlier cycles received, before this cycle's
    // read; true when it did some (replies it queued go out in this cycle).
    virtual bool ProcessBacklog() { return false; }
    // PushSendBuffer for the server thread itself: the bytes go out in this
    // or the next cycle anyway, so the wake event is not signalled.
    bool QueueOnServerThread(const std::shared_ptr<TcpDataBuffer>& buffer);
    const std::shared_ptr<ksnet::WakeEvent>& GetWakeEvent() const { return m_wake; }

public:
    // Every chunk that ProcessRead receives, on the server thread. May queue
    // replies on this connection.
    virtual void TryParse(char* data, int length) = 0;

    // The queue push behind SendSharedData. Any thread. False when the buffer
    // was refused because the byte budget would be exceeded.
    bool PushSendBuffer(const std::shared_ptr<TcpDataBuffer>& buffer);
    // Signalled after every push so the server thread writes without waiting
    // for its time-out. Set by the server before the connection is shared.
    void SetWakeEvent(std::shared_ptr<ksnet::WakeEvent> wake) { m_wake = std::move(wake); }
    // Bytes waiting: queued buffers plus the unsent rest of the front one.
    std::size_t QueuedBytes() const;
    // Any thread (the dispatcher's workers ask while the server thread may
    // be closing it).
    bool IsOpen() const { return m_socket.load() != ksnet::kInvalidSocket; }

protected:
    // Written on the server thread (and before the connection is shared);
    // atomic for IsOpen.
    std::atomic<ksnet::SOCKET> m_socket{ksnet::kInvalidSocket};
    sockaddr_in m_clientAddr;
    // Never locked by this class; for derived connections.
    std::recursive_mutex m_mutex;

private:
    void CloseOwnSocket();
    bool Push(const std::shared_ptr<TcpDataBuffer>& buffer, bool wake);

    mutable std::mutex m_sendMutex;
    const int m_limit;
    const std::size_t m_sendBudget;
    std::list<std::shared_ptr<TcpDataBuffer>> m_sendQueue;  // under m_sendMutex
    std::size_t m_sendCount = 0;                             // under m_sendMutex
    std::size_t m_queuedBytes = 0;                           // under m_sendMutex
    std::atomic<bool> m_overBudget{false};
    bool m_overBudgetLogged = false;  // server thread
    // The buffer being sent and how much of it went out. Server thread; its
    // unsent bytes are counted in m_queuedBytes.
    std::shared_ptr<TcpDataBuffer> m_inFlight;
    std::size_t m_inFlightSent = 0;
    // kReceiveSize bytes that every receive reuses, made by the first one.
    // Server thread.
    std::unique_ptr<char[]> m_receiveBuffer;
    std::shared_ptr<ksnet::WakeEvent> m_wake;
};
