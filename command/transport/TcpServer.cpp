/*
 * Opens the listening socket and turns its readiness into accepted connections. StartServer comes
 * first; then BuildFdSet and ProcessFdSet serve one polling cycle each time, and a ready listener
 * leads through AcceptOne and ConfigSocket to CreateConnection. m_socket and m_listening are
 * separate states: when no port could be bound there is a socket but no listener, and the cycle
 * serves the wake event alone.
 */
#include "command/transport/TcpServer.h"

#include <cstring>

#include "platform/log/Logger.h"

namespace {
constexpr int kListenBacklog = 5;
}  // namespace

TcpServer::TcpServer() : m_wake(std::make_shared<ksnet::WakeEvent>())
{
    std::memset(&m_address, 0, sizeof(m_address));
}

// The wake event is shared, so a signal through either object reaches the same handle;
// m_lastAcceptError is not copied and starts at 0.
TcpServer::TcpServer(const TcpServer& other)
    : m_socket(other.m_socket),
      m_address(other.m_address),
      m_listening(other.m_listening),
      m_wake(other.m_wake)
{
}

TcpServer& TcpServer::operator=(const TcpServer& other)
{
    if (this != &other) {
        m_socket = other.m_socket;
        m_address = other.m_address;
        m_listening = other.m_listening;
        m_wake = other.m_wake;
    }
    return *this;
}

TcpServer::~TcpServer() = default;

void TcpServer::CloseSocket()
{
    if (m_socket != ksnet::kInvalidSocket) {
        ksnet::CloseSocket(m_socket);
        m_socket = ksnet::kInvalidSocket;
    }
    m_listening = false;
}

unsigned short TcpServer::StartServer(unsigned short port)
{
    return StartServer(&port, 1);
}

unsigned short TcpServer::StartServer(const unsigned short* ports, int count)
{
    if (m_socket != ksnet::kInvalidSocket)
        return ksnet::PortOf(m_address.v4);

    m_socket = ksnet::OpenTcpSocket();
    if (m_socket == ksnet::kInvalidSocket) {
        KSLOG(3) << "socket fail: " << ksnet::ErrorText(ksnet::LastError());
        CloseSocket();
        return 0;
    }
    (void)ksnet::SetReuseAddress(m_socket);
    // A waiting peer can vanish between the poll and the accept, and AcceptOne may run without a
    // poll; a blocking accept would then stall the server thread.
    if (!ksnet::SetNoDelay(m_socket) || !ksnet::SetNonBlocking(m_socket)) {
        KSLOG(3) << "socket option fail: " << ksnet::ErrorText(ksnet::LastError());
        CloseSocket();
        return 0;
    }

    std::memset(&m_address, 0, sizeof(m_address));
    constexpr uint32_t kAnyAddress = 0;  // 0.0.0.0: every local address
    m_address.v4 = ksnet::MakeAddress(kAnyAddress, 0);

    // A failed bind leaves the socket usable for the next candidate: with 7385 taken and 29736
    // free, the second pass binds 29736. A null list or a count of 0 ends in 0.
    for (int i = 0; ports && i < count; ++i) {
        m_address.v4 = ksnet::MakeAddress(kAnyAddress, ports[i]);
        if (!ksnet::Bind(m_socket, m_address.v4)) {
            KSLOG(2) << "bind fail: " << ports[i] << " " << ksnet::ErrorText(ksnet::LastError());
            continue;
        }
        // The address is read back because a listed port 0 lets the system choose one. A listen
        // failure ends the search, since a bound socket cannot be bound again; closing it lets a
        // later StartServer begin anew.
        if (!ksnet::GetLocalAddress(m_socket, &m_address.v4) || !ksnet::Listen(m_socket, kListenBacklog)) {
            KSLOG(3) << "listen fail: " << ports[i] << " " << ksnet::ErrorText(ksnet::LastError());
            CloseSocket();
            return 0;
        }
        m_listening = true;
        return ksnet::PortOf(m_address.v4);
    }
    // The unbound socket stays, so later calls report 0 at once; it is never
    // polled (an unbound socket would look ready on every cycle).
    m_address.v4.sin_port = 0;
    return 0;
}

unsigned short TcpServer::GetPort() const
{
    if (m_socket == ksnet::kInvalidSocket)
        return 0;
    return ksnet::PortOf(m_address.v4);
}

void TcpServer::WakeUp()
{
    m_wake->Signal();
}

bool TcpServer::BuildFdSet(FdSet& fdSet)
{
    if (m_socket == ksnet::kInvalidSocket)
        return false;
    if (m_listening)
        fdSet.SetRead(m_socket);
    if (m_wake->Valid())
        fdSet.SetRead(m_wake->Handle());
    return true;
}

bool TcpServer::ProcessFdSet(FdSet& fdSet)
{
    if (m_socket == ksnet::kInvalidSocket)
        return false;
    // Left undrained, the handle would stay readable and end each later wait at once.
    if (m_wake->Valid() && fdSet.ReadyToRead(m_wake->Handle()))
        m_wake->Drain();
    if (!m_listening || !fdSet.ReadyToRead(m_socket))
        return true;
    (void)AcceptOne();
    return true;
}

bool TcpServer::AcceptOne()
{
    if (m_socket == ksnet::kInvalidSocket || !m_listening)
        return false;
    sockaddr_in peer;
    bool wouldBlock = false;
    ksnet::SOCKET accepted = ksnet::Accept(m_socket, &peer, &wouldBlock);
    if (accepted == ksnet::kInvalidSocket) {
        const int error = ksnet::LastError();
        // The same error in a row is logged once; a success or an empty backlog resets the memory
        // to 0, so its return is logged again.
        if (!wouldBlock && error != m_lastAcceptError)
            KSLOG(3) << "accept fail: " << ksnet::ErrorText(error);
        m_lastAcceptError = wouldBlock ? 0 : error;
        return false;
    }
    m_lastAcceptError = 0;
    // The result is still true: a peer was taken from the backlog, even though ConfigSocket
    // refused it.
    if (!ConfigSocket(accepted))
        return true;
    sockaddr address;
    static_assert(sizeof(address) == sizeof(peer), "an IPv4 peer address fills a sockaddr");
    std::memcpy(&address, &peer, sizeof(address));
    CreateConnection(accepted, address);
    return true;
}

bool TcpServer::ConfigSocket(ksnet::SOCKET& socket)
{
    if (socket == ksnet::kInvalidSocket)
        return false;
    if (ksnet::SetNoDelay(socket) && ksnet::SetKeepAlive(socket, kKeepAliveIdleMs, kKeepAliveIntervalMs) &&
        ksnet::SetUnacknowledgedLimit(socket, kUnacknowledgedLimitMs))
        return true;
    KSLOG(3) << "socket option fail: " << ksnet::ErrorText(ksnet::LastError());
    ksnet::CloseSocket(socket);
    socket = ksnet::kInvalidSocket;
    return false;
}
