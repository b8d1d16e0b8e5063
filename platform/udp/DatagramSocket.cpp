/*
 * Wraps the IPv4 UDP socket calls, as free functions that work on a given descriptor and as a
 * class that owns one and passes it to them. Endpoint keeps address and port in network byte
 * order, while the ports given to the bind calls and returned by LocalPort are in host order.
 */
#include "platform/udp/DatagramSocket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/net/Socket.h"

namespace ksudp {

Endpoint MakeEndpoint(const std::string& ipv4, int port)
{
    Endpoint e;
    in_addr a{};
    // The range is checked before the cast to 16 bits, which would turn 65537 into port 1.
    if (port < 1 || port > 65535 || inet_pton(AF_INET, ipv4.c_str(), &a) != 1)
        return e;
    e.address = a.s_addr;
    e.port = htons(static_cast<uint16_t>(port));
    e.valid = true;
    return e;
}

bool BindAnyAddress(int fd, uint16_t port)
{
    const sockaddr_in a = ksnet::MakeAddress(htonl(INADDR_ANY), port);
    return bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof(a)) == 0;
}

int SendDatagram(int fd, const Endpoint& to, const void* data, size_t length)
{
    if (fd < 0 || !to.valid)
        return -1;
    const sockaddr_in a = ksnet::MakeAddress(to.address, ntohs(to.port));
    return static_cast<int>(sendto(fd, data, length, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&a), sizeof(a)));
}

long ReceiveDatagram(int fd, void* buffer, size_t size, bool wait, Endpoint* from)
{
    sockaddr_in a{};
    socklen_t len = sizeof(a);
    const ssize_t n = recvfrom(fd, buffer, size, wait ? 0 : MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&a), &len);
    // Zero counts as success, since an empty datagram has a sender too. On failure `from` keeps
    // its old content.
    if (n >= 0 && from) {
        from->address = a.sin_addr.s_addr;
        from->port = a.sin_port;
        from->valid = a.sin_family == AF_INET && a.sin_port != 0;
    }
    return static_cast<long>(n);
}

DatagramSocket::DatagramSocket() : m_fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {}

DatagramSocket::~DatagramSocket() { Close(); }

bool DatagramSocket::BindAny(uint16_t port)
{
    return m_fd >= 0 && BindAnyAddress(m_fd, port);
}

uint16_t DatagramSocket::LocalPort() const
{
    if (m_fd < 0)
        return 0;
    sockaddr_in a{};
    socklen_t len = sizeof(a);
    // After BindAny(0) this call is what reveals the port the system picked.
    if (getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        return 0;
    return ntohs(a.sin_port);
}

int DatagramSocket::SendTo(const Endpoint& to, const void* data, size_t length)
{
    return SendDatagram(m_fd, to, data, length);
}

int DatagramSocket::ReceiveFrom(void* buffer, size_t size, Endpoint* from)
{
    if (m_fd < 0)
        return -1;
    const long n = ReceiveDatagram(m_fd, buffer, size, false, from);
    return n < 0 ? -1 : static_cast<int>(n);
}

void DatagramSocket::Close()
{
    if (m_fd >= 0)
        close(m_fd);
    // Makes a second Close do nothing, such as the destructor's after an explicit one; the old
    // number may by then belong to another descriptor.
    m_fd = -1;
}

}  // namespace ksudp
