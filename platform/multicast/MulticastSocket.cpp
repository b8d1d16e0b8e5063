/*
 * Runs one IPv4 UDP descriptor from creation to close. The constructor opens it, the setup calls
 * set options, join groups and bind, and then datagrams pass through ksudp. A failed system call
 * leaves its errno in m_error; address text that does not parse leaves EINVAL. Shutdown wakes a
 * thread waiting in ReceiveFrom but keeps the descriptor open until the destructor, so that thread
 * must be finished before the object goes.
 */
#include "platform/multicast/MulticastSocket.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace ksmcast {

namespace {

bool ParseIpv4(const std::string& text, in_addr* out) { return inet_pton(AF_INET, text.c_str(), out) == 1; }

}  // namespace

MulticastSocket::MulticastSocket() : m_fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0))
{
    if (m_fd < 0) {
        m_error = errno;
        return;
    }
#ifdef IP_MULTICAST_ALL
    // The result is ignored: a kernel that refuses the option still leaves a usable socket.
    int off = 0;
    (void)setsockopt(m_fd, IPPROTO_IP, IP_MULTICAST_ALL, &off, sizeof(off));
#endif
}

MulticastSocket::~MulticastSocket()
{
    if (m_fd >= 0)
        close(m_fd);
}

bool MulticastSocket::SetReceiveTimeout(int milliseconds)
{
    timeval tv{};
    tv.tv_sec = milliseconds / 1000;
    // 1500 ms becomes 1 s and 500000 us. Zero in both fields means a receive waits without limit.
    tv.tv_usec = (milliseconds % 1000) * 1000;
    if (setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv)) != 0) {
        m_error = errno;
        return false;
    }
    return true;
}

bool MulticastSocket::SetReuseAddress()
{
    // Has to come before BindAdapter, because the kernel checks for a port conflict at bind time.
    int on = 1;
    if (setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) != 0) {
        m_error = errno;
        return false;
    }
    return true;
}

bool MulticastSocket::SetMulticastLoopback(bool on)
{
    unsigned char value = on ? 1 : 0;
    if (setsockopt(m_fd, IPPROTO_IP, IP_MULTICAST_LOOP, &value, sizeof(value)) != 0) {
        m_error = errno;
        return false;
    }
    return true;
}

bool MulticastSocket::JoinGroup(const std::string& group, const std::string& adapterIp)
{
    ip_mreq request{};
    // inet_pton sets no errno for malformed text, so EINVAL is stored by hand.
    if (!ParseIpv4(group, &request.imr_multiaddr) || !ParseIpv4(adapterIp, &request.imr_interface)) {
        m_error = EINVAL;
        return false;
    }
    if (setsockopt(m_fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &request, sizeof(request)) != 0) {
        m_error = errno;
        return false;
    }
    return true;
}

bool MulticastSocket::BindAdapter(const std::string& adapterIp, uint16_t port)
{
    in_addr adapter{};
    if (!ParseIpv4(adapterIp, &adapter)) {
        m_error = EINVAL;
        return false;
    }
    if (setsockopt(m_fd, IPPROTO_IP, IP_MULTICAST_IF, &adapter, sizeof(adapter)) != 0) {
        m_error = errno;
        return false;
    }
    if (!ksudp::BindAnyAddress(m_fd, port)) {
        m_error = errno;
        return false;
    }
    return true;
}

int MulticastSocket::SendTo(const ksudp::Endpoint& to, const void* data, size_t length)
{
    // Returns without touching m_error, which keeps the code of an earlier failure.
    if (m_fd < 0 || !to.valid)
        return -1;
    const int n = ksudp::SendDatagram(m_fd, to, data, length);
    if (n < 0)
        m_error = errno;
    return n;
}

int MulticastSocket::ReceiveFrom(void* buffer, size_t size, ksudp::Endpoint* from)
{
    if (m_fd < 0)
        return -1;
    long n;
    // A signal restarts the receive, and with it the whole time-out.
    do {
        n = ksudp::ReceiveDatagram(m_fd, buffer, size, true, from);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        // An expired SO_RCVTIMEO shows up as EAGAIN. An empty datagram also ends as 0, through the
        // last return.
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return 0;
        m_error = errno;
        return -1;
    }
    return static_cast<int>(n);
}

void MulticastSocket::Shutdown()
{
    // A blocked recvfrom on a UDP socket returns 0 once the socket is shut
    // down (the call itself reports ENOTCONN, which changes nothing here).
    if (m_fd >= 0)
        (void)shutdown(m_fd, SHUT_RDWR);
}

}  // namespace ksmcast
