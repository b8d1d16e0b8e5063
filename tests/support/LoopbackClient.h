// A plain blocking TCP client for the tests of our servers (127.0.0.1, or an
// address of a test's own network namespace): it plays the sender, or a
// misbehaving peer, against the real server in this process. Every receive
// and send has a generous time-out so a broken server fails a test instead of
// hanging it. Also a port holder for the length of a test, the loopback
// sockets the tests' own peers listen or receive on, and a datagram sender
// from a chosen address.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace kstest {

class LoopbackClient {
public:
    LoopbackClient() = default;
    ~LoopbackClient() { Close(); }
    LoopbackClient(const LoopbackClient&) = delete;
    LoopbackClient& operator=(const LoopbackClient&) = delete;
    LoopbackClient(LoopbackClient&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

    // receiveBuffer > 0 shrinks the receive buffer before connecting (a small
    // window makes the server's sends partial). `source` binds the client's
    // own address first: another address of 127.0.0.0/8 plays another host.
    bool Connect(unsigned short port, int receiveBuffer = 0, const char* address = "127.0.0.1",
                 const char* source = nullptr)
    {
        Close();
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0)
            return false;
        if (receiveBuffer > 0)
            setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof(receiveBuffer));
        timeval tv{10, 0};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
        setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
        int one = 1;
        setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
        if (source) {
            sockaddr_in own{};
            own.sin_family = AF_INET;
            inet_pton(AF_INET, source, &own.sin_addr);
            if (bind(fd_, reinterpret_cast<sockaddr*>(&own), sizeof(own)) != 0)
                return false;
        }
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        inet_pton(AF_INET, address, &a.sin_addr);
        return connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
    }

    // A send that cannot go on within `milliseconds` fails (the default is
    // 10 s): for peers that test how a server stops taking bytes.
    void SetSendTimeout(int milliseconds) { SetTimeout(SO_SNDTIMEO, milliseconds); }
    // Each wait of a receive ends after `milliseconds` (the default is 10 s);
    // 0 waits for as long as it takes, for a reader thread that a shutdown
    // of the socket ends.
    void SetReceiveTimeout(int milliseconds) { SetTimeout(SO_RCVTIMEO, milliseconds); }

    bool Send(const std::string& bytes)
    {
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0) {
                if (n < 0 && errno == EINTR)
                    continue;
                return false;
            }
            done += static_cast<size_t>(n);
        }
        return true;
    }

    // Exactly `count` bytes, or fewer when the stream ends or times out.
    std::string Receive(size_t count)
    {
        std::string out;
        char buf[65536];
        while (out.size() < count) {
            const size_t want = count - out.size() < sizeof(buf) ? count - out.size() : sizeof(buf);
            const ssize_t n = recv(fd_, buf, want, 0);
            if (n <= 0) {
                if (n < 0 && errno == EINTR)
                    continue;
                break;
            }
            out.append(buf, static_cast<size_t>(n));
        }
        return out;
    }

    // Whatever arrives before the peer closes (or the time-out).
    std::string ReceiveUntilClosed()
    {
        std::string out;
        char buf[65536];
        for (;;) {
            const ssize_t n = recv(fd_, buf, sizeof(buf), 0);
            if (n <= 0) {
                if (n < 0 && errno == EINTR)
                    continue;
                return out;
            }
            out.append(buf, static_cast<size_t>(n));
        }
    }

    // True when the server closed the connection (end of stream or reset)
    // within the receive time-out; bytes still arriving are read and skipped.
    bool WaitClosedByPeer()
    {
        char buf[65536];
        for (;;) {
            const ssize_t n = recv(fd_, buf, sizeof(buf), 0);
            if (n == 0)
                return true;
            if (n < 0)
                return errno == ECONNRESET || errno == EPIPE;
        }
    }

    // Closing with linger 0 sends a reset instead of an orderly end.
    void Reset()
    {
        if (fd_ < 0)
            return;
        linger l{1, 0};
        setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof(l));
        Close();
    }

    void Close()
    {
        if (fd_ >= 0)
            close(fd_);
        fd_ = -1;
    }

    int fd() const { return fd_; }

private:
    void SetTimeout(int option, int milliseconds)
    {
        timeval tv{milliseconds / 1000, (milliseconds % 1000) * 1000};
        setsockopt(fd_, SOL_SOCKET, option, &tv, sizeof(tv));
    }

    int fd_ = -1;
};

// A socket of `type` (SOCK_STREAM or SOCK_DGRAM, with any SOCK_ flags) bound to
// `address`:`port` (dotted; port 0 takes a free one); a stream socket listens
// with `backlog`. receiveBuffer > 0 sets its receive buffer first, which the
// connections it accepts inherit. The descriptor, or -1 with nothing left open.
inline int BindTo(int type, const char* address, unsigned short port = 0, int backlog = 8, int receiveBuffer = 0)
{
    const int fd = socket(AF_INET, type, 0);
    if (fd < 0)
        return -1;
    if (receiveBuffer > 0)
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof(receiveBuffer));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    const bool stream = (type & ~(SOCK_CLOEXEC | SOCK_NONBLOCK)) == SOCK_STREAM;
    if (inet_pton(AF_INET, address, &a.sin_addr) != 1 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 ||
        (stream && listen(fd, backlog) != 0)) {
        close(fd);
        return -1;
    }
    return fd;
}

// The same on 127.0.0.1.
inline int BindLoopback(int type, unsigned short port = 0, int backlog = 8, int receiveBuffer = 0)
{
    return BindTo(type, "127.0.0.1", port, backlog, receiveBuffer);
}

// A blocking TCP connection to 127.0.0.1:`port` with Nagle's delay off, for
// a peer that drives its own descriptor: the descriptor, or -1. sendBuffer > 0
// shrinks its send buffer first (a small buffer makes the peer's sends partial).
inline int ConnectLoopback(unsigned short port, int sendBuffer = 0)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (sendBuffer > 0)
        setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof(sendBuffer));
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// The port a bound socket has, 0 for none.
inline unsigned short LocalPort(int fd)
{
    sockaddr_in a{};
    socklen_t len = sizeof(a);
    if (fd < 0 || getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        return 0;
    return ntohs(a.sin_port);
}

// A datagram socket bound to `from` (dotted; another address of a test's own
// network plays another host), sending to the address it is aimed at. When
// it cannot be bound nothing is left open: fd() is -1 and bound() false.
class UdpSender {
public:
    explicit UdpSender(const std::string& from = "0.0.0.0") : fd_(BindTo(SOCK_DGRAM | SOCK_CLOEXEC, from.c_str())) {}
    ~UdpSender()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    UdpSender(const UdpSender&) = delete;
    UdpSender& operator=(const UdpSender&) = delete;

    bool bound() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    void Aim(const std::string& address, unsigned short port)
    {
        to_ = sockaddr_in{};
        to_.sin_family = AF_INET;
        to_.sin_port = htons(port);
        inet_pton(AF_INET, address.c_str(), &to_.sin_addr);
    }
    // One datagram of these bytes to the aimed address; true when it went whole.
    bool Send(const std::string& bytes)
    {
        return sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to_), sizeof(to_)) ==
               static_cast<ssize_t>(bytes.size());
    }
    bool SendTo(const std::string& address, unsigned short port, const std::string& bytes)
    {
        Aim(address, port);
        return Send(bytes);
    }

private:
    int fd_ = -1;
    sockaddr_in to_{};
};

// A socket that holds a port for the length of a test, as another program
// would: a listener by default, or a datagram socket (`type` SOCK_DGRAM), on
// any address or on one adapter's (`address`, dotted).
class PortHolder {
public:
    explicit PortHolder(unsigned short port = 0, const char* address = "0.0.0.0", int type = SOCK_STREAM)
        : fd_(BindTo(type | SOCK_CLOEXEC, address, port, 1)), port_(LocalPort(fd_))
    {
    }
    ~PortHolder()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    PortHolder(const PortHolder&) = delete;
    PortHolder& operator=(const PortHolder&) = delete;
    bool held() const { return fd_ >= 0; }
    unsigned short port() const { return port_; }

private:
    int fd_ = -1;
    unsigned short port_ = 0;
};

}  // namespace kstest
