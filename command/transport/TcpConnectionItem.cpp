/*
 * Runs one client connection for a server thread: each cycle BuildFdSet says what to wait for, and
 * ProcessFdSet then handles backlog, reading and writing in that order. Other threads only queue
 * shared buffers through PushSendBuffer, which signals the wake object if there is one. Under
 * m_sendMutex the queue, its count and the queued bytes change together. A failing step returns
 * false, and ProcessFdSet closes the socket.
 */
#include "command/transport/TcpConnectionItem.h"

#include <cstring>

#include "command/transport/PeerLog.h"
#include "platform/log/Logger.h"

TcpDataBuffer::TcpDataBuffer(const char* bytes, int length)
{
    if (bytes && length > 0) {
        m_bytes.reset(new char[static_cast<std::size_t>(length)]);
        std::memcpy(m_bytes.get(), bytes, static_cast<std::size_t>(length));
        m_length = length;
        m_capacity = length;
    }
}

TcpDataBuffer::TcpDataBuffer(int size)
{
    // Sets up zeroed room but no length; the filler calls SetLength once the content is in.
    if (size > 0) {
        m_bytes.reset(new char[static_cast<std::size_t>(size)]());
        m_capacity = size;
    }
}

TcpDataBuffer::~TcpDataBuffer() = default;

void TcpDataBuffer::SetLength(int length)
{
    // Kept between 0 and the capacity, so a sender never reads past the storage: with a capacity
    // of 100, 150 becomes 100 and -5 becomes 0.
    m_length = length < 0 ? 0 : (length > m_capacity ? m_capacity : length);
}

TcpConnectionItem::TcpConnectionItem(ksnet::SOCKET& socket, const sockaddr& address, int limit,
                                     std::size_t sendBudget)
    : m_socket(socket), m_limit(limit), m_sendBudget(sendBudget)
{
    // The item owns the descriptor from here on; emptying the caller's variable leaves one owner
    // to close it.
    socket = ksnet::kInvalidSocket;
    static_assert(sizeof(m_clientAddr) == sizeof(sockaddr), "the peer address is the first 16 bytes");
    // Copied as bytes, which avoids reading one address structure through a pointer to the other
    // type.
    std::memcpy(&m_clientAddr, &address, sizeof(m_clientAddr));
}

TcpConnectionItem::~TcpConnectionItem()
{
    CloseOwnSocket();
    std::lock_guard<std::mutex> lock(m_sendMutex);
    m_sendQueue.clear();
    m_sendCount = 0;
    m_queuedBytes = 0;
}

std::string TcpConnectionItem::GetIP() const
{
    return ksnet::AddressText(m_clientAddr);
}

std::string TcpConnectionItem::GetLocalIP() const
{
    sockaddr_in local{};
    const ksnet::SOCKET socket = m_socket.load();
    if (socket == ksnet::kInvalidSocket || !ksnet::GetLocalAddress(socket, &local))
        return std::string();
    return ksnet::AddressText(local);
}

std::string TcpConnectionItem::GetNetMessage() const
{
    return GetIP() + ":" + std::to_string(ksnet::PortOf(m_clientAddr));
}

sockaddr TcpConnectionItem::GetClientAddr() const
{
    sockaddr address;
    std::memcpy(&address, &m_clientAddr, sizeof(address));
    return address;
}

bool TcpConnectionItem::BuildFdSet(FdSet& fdSet)
{
    if (m_socket == ksnet::kInvalidSocket)
        return false;
    if (WantsRead())
        fdSet.SetRead(m_socket);
    // Asked for even when reading is not wanted, so an idle or held-up connection still notices an
    // exception on its socket.
    fdSet.SetExcept(m_socket);
    bool waiting = false;
    {
        std::lock_guard<std::mutex> lock(m_sendMutex);
        // The buffer being sent has left the queue, so the count can be 0 while half a message
        // still has to go out.
        waiting = m_sendCount > 0 || m_inFlight;
    }
    if (waiting)
        fdSet.SetWrite(m_socket);
    return true;
}

bool TcpConnectionItem::ProcessFdSet(FdSet& fdSet)
{
    // A pushing thread only raises the flag; the socket is closed here, in the server's cycle.
    if (m_overBudget.load()) {
        if (!m_overBudgetLogged) {
            KSLOG_PEER(2) << "Client " << GetNetMessage() << " stopped reading: " << QueuedBytes()
                          << " bytes wait, budget " << m_sendBudget << "; closing";
            m_overBudgetLogged = true;
        }
        CloseSocket();
        return false;
    }
    if (m_socket == ksnet::kInvalidSocket)
        return false;
    if (fdSet.HasException(m_socket)) {
        CloseSocket();
        return false;
    }
    const bool worked = ProcessBacklog();
    // Checked again because handling the backlog may have closed the socket.
    if (m_socket == ksnet::kInvalidSocket)
        return false;
    const bool readable = fdSet.ReadyToRead(m_socket);
    // Reading goes before writing, so answers queued by the parser can leave in the same cycle.
    if (readable && !ProcessRead()) {
        CloseSocket();
        return false;
    }
    bool writable = fdSet.ReadyToWrite(m_socket);
    if (!writable && (readable || worked)) {
        // Bytes queued while reading (a Ping answer) go out in this cycle if
        // the socket takes them, not one wait later; a socket that cannot
        // take them just reports that it would block.
        std::lock_guard<std::mutex> lock(m_sendMutex);
        writable = m_sendCount > 0 || m_inFlight;
    }
    if (writable && !ProcessWrite()) {
        CloseSocket();
        return false;
    }
    return true;
}

void TcpConnectionItem::SendSharedData(char* data, int length)
{
    PushSendBuffer(std::make_shared<TcpDataBuffer>(data, length));
}

bool TcpConnectionItem::PushSendBuffer(const std::shared_ptr<TcpDataBuffer>& buffer)
{
    return Push(buffer, true);
}

bool TcpConnectionItem::QueueOnServerThread(const std::shared_ptr<TcpDataBuffer>& buffer)
{
    // No signal is needed: a push made during the read step is seen when ProcessFdSet looks at the
    // queue afterwards.
    return Push(buffer, false);
}

bool TcpConnectionItem::Push(const std::shared_ptr<TcpDataBuffer>& buffer, bool wake)
{
    if (!buffer)
        return false;
    const std::size_t size = static_cast<std::size_t>(buffer->GetLength());
    bool queued = false;
    {
        std::lock_guard<std::mutex> lock(m_sendMutex);
        // Bytes of the partly sent buffer count too. With a budget of 1000 and 900 waiting, a push
        // of 200 is refused and the flag raised; from then on every push is refused, even one that
        // would fit.
        if (m_overBudget.load() || m_queuedBytes + size > m_sendBudget) {
            m_overBudget.store(true);
        } else {
            m_sendQueue.push_back(buffer);
            ++m_sendCount;
            m_queuedBytes += size;
            // Over the limit the oldest waiting buffers go first: with a limit of 3, the fourth
            // push drops the first. The buffer in flight is not in the queue, so the peer never
            // gets a message cut off halfway by this.
            while (m_sendCount > static_cast<unsigned int>(m_limit)) {
                m_queuedBytes -= static_cast<std::size_t>(m_sendQueue.front()->GetLength());
                m_sendQueue.pop_front();
                --m_sendCount;
            }
            queued = true;
        }
    }
    // Signalled after the lock is released, and after a refusal as well, so that the server thread
    // wakes up and closes the connection.
    if (wake && m_wake)
        m_wake->Signal();
    return queued;
}

std::size_t TcpConnectionItem::QueuedBytes() const
{
    std::lock_guard<std::mutex> lock(m_sendMutex);
    return m_queuedBytes;
}

bool TcpConnectionItem::ProcessWrite()
{
    if (m_socket == ksnet::kInvalidSocket)
        return false;
    if (!m_inFlight) {
        std::lock_guard<std::mutex> lock(m_sendMutex);
        if (m_sendQueue.empty())
            return true;
        m_inFlight = m_sendQueue.front();
        m_sendQueue.pop_front();
        // The queued bytes stay as they are here; they go down as the socket takes them, so the
        // budget covers the buffer in flight.
        --m_sendCount;
        m_inFlightSent = 0;
    }
    const std::size_t length = static_cast<std::size_t>(m_inFlight->GetLength());
    // An empty buffer ends the connection, since ProcessFdSet closes the socket on false.
    if (length == 0) {
        m_inFlight.reset();
        return false;
    }
    // One send per call, which may take only a part: if 600 of 1000 bytes go out, the next call
    // starts at offset 600 with 400 left.
    const ksnet::IoResult r =
        ksnet::Send(m_socket, m_inFlight->GetData() + m_inFlightSent, length - m_inFlightSent);
    if (r.status == ksnet::IoStatus::WouldBlock)
        return true;
    if (r.status != ksnet::IoStatus::Done) {
        KSLOG_PEER(2) << "send to " << GetNetMessage() << " failed: " << ksnet::ErrorText(r.error);
        return false;
    }
    m_inFlightSent += r.bytes;
    {
        // Push changes the byte count from other threads, so it is lowered under the same lock.
        std::lock_guard<std::mutex> lock(m_sendMutex);
        m_queuedBytes -= r.bytes;
        if (m_inFlightSent >= length)
            m_inFlight.reset();
    }
    return true;
}

bool TcpConnectionItem::ProcessRead()
{
    if (m_socket == ksnet::kInvalidSocket)
        return false;
    // A video stream is read chunk after chunk; one buffer per connection
    // spares a 64 KiB allocation on every readable cycle.
    if (!m_receiveBuffer)
        m_receiveBuffer.reset(new char[kReceiveSize]);
    char* const buffer = m_receiveBuffer.get();
    const ksnet::IoResult r = ksnet::Receive(m_socket, buffer, kReceiveSize);
    if (r.status == ksnet::IoStatus::WouldBlock)
        return true;
    if (r.status != ksnet::IoStatus::Done)
        return false;
    // An exception from the parser stops here and costs this one connection, instead of unwinding
    // into the thread that serves the others.
    try {
        TryParse(buffer, static_cast<int>(r.bytes));
    } catch (const std::exception& e) {
        KSLOG_PEER(3) << "parsing bytes of " << GetNetMessage() << " threw: " << e.what() << "; closing";
        return false;
    } catch (...) {
        KSLOG_PEER(3) << "parsing bytes of " << GetNetMessage() << " threw; closing";
        return false;
    }
    // The parser may have closed the socket itself; the caller must then not go on to write.
    return m_socket != ksnet::kInvalidSocket;
}

void TcpConnectionItem::CloseSocket()
{
    CloseOwnSocket();
}

void TcpConnectionItem::CloseOwnSocket()
{
    // A second call does nothing. Without the reset below it could close an unrelated socket that
    // was given the same number.
    if (m_socket != ksnet::kInvalidSocket) {
        ksnet::CloseSocket(m_socket);
        m_socket = ksnet::kInvalidSocket;
    }
}
