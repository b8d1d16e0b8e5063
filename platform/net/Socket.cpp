/*
 * Puts IPv4 TCP sockets, polling and a wake-up descriptor behind small calls that keep no state
 * between them, apart from WakeEvent's descriptor. Setup calls return false on failure and leave
 * the reason in errno. Transfers go through retry loops that absorb EINTR and turn the outcome
 * into an IoResult, so a caller decides on the status rather than on errno. Poll translates
 * between its own bits and those of ppoll, and a WakeEvent handle can sit among its entries.
 */
#include "platform/net/Socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <vector>

namespace ksnet {
namespace {

bool SetIntOption(SOCKET s, int level, int name, int value)
{
    return setsockopt(s, level, name, &value, sizeof(value)) == 0;
}

// Rounds up, since the kernel takes keep-alive times in whole seconds: 1500 gives 2499 / 1000 = 2,
// 2000 stays 2, and 0 is raised to 1.
int WholeSeconds(int ms)
{
    const int seconds = (ms + 999) / 1000;
    return seconds < 1 ? 1 : seconds;
}

// Only for a call that failed. EINTR would come out as Failed here, so Receive, Peek and Send
// retry it before they get this far.
IoResult FromErrno(int error)
{
    IoResult r;
    r.error = error;
    r.status = (error == EAGAIN || error == EWOULDBLOCK) ? IoStatus::WouldBlock : IoStatus::Failed;
    return r;
}

}  // namespace

SOCKET OpenTcpSocket()
{
    return socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
}

void CloseSocket(SOCKET s)
{
    // 0 is a valid descriptor, so only negative values are skipped.
    if (s >= 0)
        close(s);
}

bool SetReuseAddress(SOCKET s)
{
    return SetIntOption(s, SOL_SOCKET, SO_REUSEADDR, 1);
}

bool SetNoDelay(SOCKET s)
{
    return SetIntOption(s, IPPROTO_TCP, TCP_NODELAY, 1);
}

bool SetNonBlocking(SOCKET s)
{
    // The current flags are read first so that changing O_NONBLOCK leaves the others as they were.
    const int flags = fcntl(s, F_GETFL, 0);
    return flags >= 0 && fcntl(s, F_SETFL, flags | O_NONBLOCK) == 0;
}

bool SetBlockingWithTimeout(SOCKET s, int timeoutMs)
{
    const int flags = fcntl(s, F_GETFL, 0);
    // The time-outs act only on a blocking socket, hence the mode change first. When one expires,
    // the call fails with EAGAIN, which FromErrno reports as WouldBlock. If a later step fails,
    // the socket stays in blocking mode.
    if (flags < 0 || fcntl(s, F_SETFL, flags & ~O_NONBLOCK) != 0)
        return false;
    timeval tv{};
    tv.tv_sec = timeoutMs / 1000;
    tv.tv_usec = (timeoutMs % 1000) * 1000;
    return setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv)) == 0 &&
           setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv)) == 0;
}

bool SetReceiveLowWater(SOCKET s, std::size_t bytes)
{
    // Clamped to 1..INT_MAX before the cast, so a huge size cannot turn into a negative option
    // value.
    const int value = static_cast<int>(std::min<std::size_t>(std::max<std::size_t>(bytes, 1), INT_MAX));
    return SetIntOption(s, SOL_SOCKET, SO_RCVLOWAT, value);
}

bool SetKeepAlive(SOCKET s, int idleMs, int intervalMs)
{
    // Stops at the first option that fails and leaves the earlier ones set. With idleMs 30000 and
    // intervalMs 5000, a silent peer is given up after about 30 + 10 * 5 = 80 seconds.
    return SetIntOption(s, SOL_SOCKET, SO_KEEPALIVE, 1) &&
           SetIntOption(s, IPPROTO_TCP, TCP_KEEPIDLE, WholeSeconds(idleMs)) &&
           SetIntOption(s, IPPROTO_TCP, TCP_KEEPINTVL, WholeSeconds(intervalMs)) &&
           SetIntOption(s, IPPROTO_TCP, TCP_KEEPCNT, 10);
}

bool SetUnacknowledgedLimit(SOCKET s, int ms)
{
    // At least 1, because 0 means the kernel's default, which is what ClearUnacknowledgedLimit
    // sets.
    return SetIntOption(s, IPPROTO_TCP, TCP_USER_TIMEOUT, std::max(ms, 1));
}

bool ClearUnacknowledgedLimit(SOCKET s) { return SetIntOption(s, IPPROTO_TCP, TCP_USER_TIMEOUT, 0); }

bool SetNotSentLowWater(SOCKET s, std::size_t bytes)
{
    const int value = static_cast<int>(std::min<std::size_t>(std::max<std::size_t>(bytes, 1), INT_MAX));
    return SetIntOption(s, IPPROTO_TCP, TCP_NOTSENT_LOWAT, value);
}

bool Bind(SOCKET s, const sockaddr_in& address)
{
    return bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
}

bool GetLocalAddress(SOCKET s, sockaddr_in* address)
{
    // Holds the buffer's capacity on entry. After a bind to port 0 the address carries the port
    // the kernel picked.
    socklen_t len = sizeof(*address);
    return getsockname(s, reinterpret_cast<sockaddr*>(address), &len) == 0;
}

bool Listen(SOCKET s, int backlog)
{
    return listen(s, backlog) == 0;
}

SOCKET Accept(SOCKET listener, sockaddr_in* peer, bool* wouldBlock)
{
    *wouldBlock = false;
    // Loops only on EINTR. The length and the peer are reset on each try because accept4 writes to
    // both.
    for (;;) {
        socklen_t len = sizeof(*peer);
        std::memset(peer, 0, sizeof(*peer));
        // Setting both flags in the accept itself leaves no moment in which a child process could
        // inherit the descriptor.
        const SOCKET s = accept4(listener, reinterpret_cast<sockaddr*>(peer), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (s >= 0)
            return s;
        if (errno == EINTR)
            continue;
        // A connection that was reset while it waited in the backlog is not an
        // error of the listener.
        *wouldBlock = errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNABORTED;
        return kInvalidSocket;
    }
}

namespace {

// Shared by Receive and Peek. `size` must not be 0: recv then returns 0 as well, which would read
// as Closed.
IoResult ReceiveWith(SOCKET s, void* buffer, std::size_t size, int flags)
{
    for (;;) {
        const ssize_t n = recv(s, buffer, size, flags);
        if (n > 0) {
            IoResult r;
            r.status = IoStatus::Done;
            r.bytes = static_cast<std::size_t>(n);
            return r;
        }
        if (n == 0) {
            IoResult r;
            r.status = IoStatus::Closed;
            return r;
        }
        if (errno != EINTR)
            return FromErrno(errno);
    }
}

}  // namespace

IoResult Receive(SOCKET s, void* buffer, std::size_t size) { return ReceiveWith(s, buffer, size, 0); }

IoResult Peek(SOCKET s, void* buffer, std::size_t size) { return ReceiveWith(s, buffer, size, MSG_PEEK); }

IoResult Connect(SOCKET s, const sockaddr_in& peer)
{
    if (connect(s, reinterpret_cast<const sockaddr*>(&peer), sizeof(peer)) == 0) {
        IoResult r;
        r.status = IoStatus::Done;
        return r;
    }
    // Saved at once, before another call can change errno. `error` is filled in for WouldBlock and
    // for EISCONN too, so the status decides, not a nonzero error.
    const int error = errno;
    IoResult r;
    r.error = error;
    // EINTR: the connection goes on in the background, as EINPROGRESS.
    r.status = error == EINPROGRESS || error == EINTR || error == EALREADY ? IoStatus::WouldBlock
               : error == EISCONN                                        ? IoStatus::Done
                                                                         : IoStatus::Failed;
    return r;
}

int ConnectError(SOCKET s)
{
    // Reading SO_ERROR also clears it, so the result has to be kept: a second call may answer 0
    // for a connect that failed.
    int error = 0;
    socklen_t length = sizeof(error);
    if (getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
        return -1;
    return error;
}

IoResult Send(SOCKET s, const void* data, std::size_t size)
{
    for (;;) {
        const ssize_t n = send(s, data, size, MSG_NOSIGNAL);
        if (n >= 0) {
            IoResult r;
            // Done may cover only part of the data; the caller sends the rest from `bytes` on.
            // Sending 0 bytes counts as Done.
            r.status = n > 0 || size == 0 ? IoStatus::Done : IoStatus::WouldBlock;
            r.bytes = static_cast<std::size_t>(n);
            return r;
        }
        if (errno != EINTR)
            return FromErrno(errno);
    }
}

uint32_t AddressOfText(const std::string& text) { return ::inet_addr(text.c_str()); }

std::string AddressText(const sockaddr_in& address)
{
    char text[INET_ADDRSTRLEN] = {};
    if (!inet_ntop(AF_INET, &address.sin_addr, text, sizeof(text)))
        return std::string();
    return text;
}

std::string AddressText(uint32_t networkOrder)
{
    in_addr address{};
    address.s_addr = networkOrder;
    char text[INET_ADDRSTRLEN] = {};
    if (!inet_ntop(AF_INET, &address, text, sizeof(text)))
        return std::string();
    return text;
}

bool ParseAddressText(const std::string& text, uint32_t* networkOrder)
{
    in_addr address{};
    // On failure the caller's value stays untouched; the same holds for MakeAddress below.
    if (inet_pton(AF_INET, text.c_str(), &address) != 1)
        return false;
    *networkOrder = address.s_addr;
    return true;
}

bool MakeAddress(const std::string& text, unsigned short port, sockaddr_in* address)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    if (inet_pton(AF_INET, text.c_str(), &a.sin_addr) != 1)
        return false;
    *address = a;
    return true;
}

sockaddr_in MakeAddress(uint32_t networkOrder, unsigned short port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = networkOrder;
    return a;
}

uint32_t ToHostOrder(uint32_t networkOrder) { return ntohl(networkOrder); }
uint32_t ToNetworkOrder(uint32_t hostOrder) { return htonl(hostOrder); }

unsigned short PortOf(const sockaddr_in& address)
{
    return ntohs(address.sin_port);
}

// errno belongs to the calling thread and later calls may overwrite it, so ask right after the
// failure.
int LastError()
{
    return errno;
}

std::string ErrorText(int error)
{
    char buffer[128] = {};
    // GNU strerror_r returns the text, which may or may not be in `buffer`.
    const char* text = strerror_r(error, buffer, sizeof(buffer));
    return text ? text : "";
}

int Poll(PollEntry* entries, std::size_t count, long long timeoutMicros)
{
    // Built anew on each call. ppoll skips an entry with a negative descriptor, so kInvalidSocket
    // is never ready.
    std::vector<pollfd> fds(count);
    for (std::size_t i = 0; i < count; ++i) {
        fds[i].fd = entries[i].socket;
        fds[i].events = 0;
        if (entries[i].wanted & kPollRead)
            fds[i].events |= POLLIN;
        if (entries[i].wanted & kPollWrite)
            fds[i].events |= POLLOUT;
        if (entries[i].wanted & kPollExcept)
            fds[i].events |= POLLPRI;
        fds[i].revents = 0;
        entries[i].ready = 0;
    }
    // There is no endless wait: a negative time-out becomes an immediate check. 1500000 us splits
    // into 1 s and 500000000 ns.
    if (timeoutMicros < 0)
        timeoutMicros = 0;
    timespec timeout;
    timeout.tv_sec = static_cast<time_t>(timeoutMicros / 1000000);
    timeout.tv_nsec = static_cast<long>((timeoutMicros % 1000000) * 1000);
    const int n = ppoll(fds.data(), fds.size(), &timeout, nullptr);
    // After a signal all `ready` fields are still 0 from the loop above, which matches the
    // returned 0.
    if (n < 0)
        return errno == EINTR ? 0 : -1;
    int ready = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const short got = fds[i].revents;
        short bits = 0;
        // ppoll reports POLLHUP, POLLERR and POLLNVAL unasked, so each is mapped to a bit the
        // entry wanted. A hang-up on a read-only entry gives kPollRead, and the next receive finds
        // the end of the stream. POLLNVAL reaches only entries that want kPollExcept.
        if ((entries[i].wanted & kPollRead) && (got & (POLLIN | POLLHUP | POLLERR)))
            bits |= kPollRead;
        if ((entries[i].wanted & kPollWrite) && (got & (POLLOUT | POLLERR | POLLHUP)))
            bits |= kPollWrite;
        if ((entries[i].wanted & kPollExcept) && (got & (POLLPRI | POLLERR | POLLNVAL)))
            bits |= kPollExcept;
        entries[i].ready = bits;
        // Counts entries, not bits: one that is both readable and writable adds 1.
        if (bits)
            ++ready;
    }
    return ready;
}

// Non-blocking, so neither Signal nor Drain can stall its thread. If eventfd fails, fd_ is
// negative and both do nothing.
WakeEvent::WakeEvent() : fd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

WakeEvent::~WakeEvent()
{
    if (fd_ >= 0)
        close(fd_);
}

void WakeEvent::Signal()
{
    if (fd_ < 0)
        return;
    const std::uint64_t one = 1;
    // A full counter (EAGAIN) still leaves the descriptor readable.
    (void)!write(fd_, &one, sizeof(one));
}

void WakeEvent::Drain()
{
    if (fd_ < 0)
        return;
    // One read takes the whole counter and resets it to 0, so three signals before a drain make
    // one wake-up. Drain before looking at the work: a signal that comes later then makes the
    // handle readable again.
    std::uint64_t value = 0;
    (void)!read(fd_, &value, sizeof(value));
}

bool IsLoopbackAddressText(const std::string& text)
{
    std::string host = text;
    // "[::1]" becomes "::1". The size check keeps "[]" whole, and it then fails to parse.
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    in_addr v4{};
    if (::inet_pton(AF_INET, host.c_str(), &v4) == 1)
        return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    return ::inet_pton(AF_INET6, host.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

}  // namespace ksnet
