#include "platform/udp/DatagramSocket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace ksudp {

Endpoint MakeEndpoint(const std::string& ipv4, int port)
{
    Endpoint e;
    in_addr a{};
    if (port < 1 || port > 65535 || inet_pton(AF_INET, ipv4.c_str(), &a) != 1)
        return e;
    e.address = a.s_addr;
    e.port = htons(static_cast<uint16_t>(port));
    e.valid = true;
    return e;
}

DatagramSocket::DatagramSocket() : m_fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {}

DatagramSocket::~DatagramSocket() { Close(); }

bool DatagramSocket::BindAny(uint16_t port)
{
    if (m_fd < 0)
        return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    a.sin_port = htons(port);
    return bind(m_fd, reinterpret_cast<const sockaddr*>(&a), sizeof(a)) == 0;
}

uint16_t DatagramSocket::LocalPort() const
{
    if (m_fd < 0)
        return 0;
    sockaddr_in a{};
    socklen_t len = sizeof(a);
    if (getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        return 0;
    return ntohs(a.sin_port);
}

int DatagramSocket::SendTo(const Endpoint& to, const void* data, size_t length)
{
    if (m_fd < 0 || !to.valid)
        return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = to.address;
    a.sin_port = to.port;
    return static_cast<int>(
        sendto(m_fd, data, length, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&a), sizeof(a)));
}

int DatagramSocket::ReceiveFrom(void* buffer, size_t size, Endpoint* from)
{
    if (m_fd < 0)
        return -1;
    sockaddr_in a{};
    socklen_t len = sizeof(a);
    const ssize_t n = recvfrom(m_fd, buffer, size, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&a), &len);
    if (n < 0)
        return -1;
    if (from) {
        from->address = a.sin_addr.s_addr;
        from->port = a.sin_port;
        from->valid = a.sin_family == AF_INET && a.sin_port != 0;
    }
    return static_cast<int>(n);
}

void DatagramSocket::Close()
{
    if (m_fd >= 0)
        close(m_fd);
    m_fd = -1;
}

}  // namespace ksudp
