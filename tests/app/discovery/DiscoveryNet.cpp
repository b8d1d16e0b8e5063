/*
 * Builds a second network namespace holding one end of a veth pair, and gives tests UDP sockets
 * that live there. PeerNamespace keeps a descriptor for each namespace, and its Within moves the
 * calling thread across and back. PeerSocket makes its socket inside Within, so later sends and
 * receives need no switch. Failures are reported rather than thrown: check Ready and Valid before
 * relying on either object.
 */
#include "tests/app/discovery/DiscoveryNet.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace disctest {

namespace {

int Run(const std::string& cmd)
{
    // A command that did not exit normally gives -1, so callers need only compare with 0.
    int rc = std::system((cmd + " >/dev/null 2>&1").c_str());
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

bool Running(const std::string& ifname)
{
    // getifaddrs lists only the calling thread's namespace, so the peer end must be asked about
    // inside Within. An interface without an IPv4 address counts as not running.
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return false;
    bool running = false;
    for (ifaddrs* i = list; i; i = i->ifa_next)
        if (i->ifa_addr && i->ifa_addr->sa_family == AF_INET && ifname == i->ifa_name &&
            (i->ifa_flags & IFF_UP) && (i->ifa_flags & IFF_RUNNING))
            running = true;
    freeifaddrs(list);
    return running;
}

}  // namespace

PeerNamespace::PeerNamespace(const kstest::NamespaceAddresses& a)
{
    // Namespaces belong to threads, hence thread-self. This must be opened before unshare, or
    // there would be no way back.
    m_home = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    if (m_home < 0 || unshare(CLONE_NEWNET) != 0) {
        m_why = "no second namespace";
        return;
    }
    // The same path now names the new namespace, and the open descriptor keeps it alive.
    m_peer = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    // setns comes first so that the thread goes home even when the open above failed.
    if (setns(m_home, CLONE_NEWNET) != 0 || m_peer < 0) {
        m_why = "cannot switch namespaces";
        return;
    }
    // The ip command is another process, so the path names this one: pid 812 and descriptor 5 give
    // /proc/812/fd/5.
    const std::string peerPath = "/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(m_peer);
    // The move comes before the peer's set-up, since the interface must exist there before it can
    // be configured.
    bool ok = Run("ip link set " + a.peerIfname + " netns " + peerPath) == 0 &&
              Run("ip link set " + a.ifname + " multicast on") == 0;
    Within([&] {
        ok = ok && Run("ip link set lo up") == 0 && Run("ip addr add " + a.peer + "/24 dev " + a.peerIfname) == 0 &&
             Run("ip link set " + a.peerIfname + " multicast on") == 0 &&
             Run("ip link set " + a.peerIfname + " up") == 0 &&
             Run("ip route add 224.0.0.0/4 dev " + a.peerIfname) == 0;
    });
    if (!ok) {
        m_why = "peer link set-up failed";
        return;
    }
    bool peerUp = false;
    Within([&] { peerUp = kstest::WaitUntil([&] { return Running(a.peerIfname); }); });
    // A veth end runs only once both ends are up, so the local wait follows the peer's set-up.
    m_ready = peerUp && kstest::WaitUntil([&] { return Running(a.ifname); }) &&
              Run("ip route add 224.0.0.0/4 dev " + a.ifname) == 0;
    if (!m_ready)
        m_why = "veth ends not running";
}

PeerNamespace::~PeerNamespace()
{
    if (m_home >= 0)
        close(m_home);
    if (m_peer >= 0)
        close(m_peer);
}

void PeerNamespace::Within(const std::function<void()>& body)
{
    // When the switch fails the body is skipped silently, so callers start from a failed result.
    if (m_peer < 0 || setns(m_peer, CLONE_NEWNET) != 0)
        return;
    body();
    (void)setns(m_home, CLONE_NEWNET);
}

PeerSocket::PeerSocket(PeerNamespace& peer, const std::string& adapterIp, uint16_t port, bool join)
{
    peer.Within([&] {
        int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return;
        int on = 1;
        // With loopback off, a peer's own multicasts do not reach a joined listener in the same
        // namespace.
        unsigned char off = 0;
        in_addr adapter{};
        inet_pton(AF_INET, adapterIp.c_str(), &adapter);
        bool ok = setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) == 0 &&
                  setsockopt(fd, IPPROTO_IP, IP_PKTINFO, &on, sizeof(on)) == 0 &&
                  setsockopt(fd, IPPROTO_IP, IP_MULTICAST_LOOP, &off, sizeof(off)) == 0 &&
                  setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &adapter, sizeof(adapter)) == 0;
        for (const char* group : {"239.255.255.250", "239.255.255.150"}) {
            if (!join)
                break;
            ip_mreq m{};
            inet_pton(AF_INET, group, &m.imr_multiaddr);
            m.imr_interface = adapter;
            ok = ok && setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof(m)) == 0;
        }
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_ANY);
        ok = ok && bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
        if (!ok) {
            close(fd);
            return;
        }
        // Stored only after every step succeeded; otherwise m_fd stays -1 and Valid is false.
        m_fd = fd;
    });
}

PeerSocket::~PeerSocket()
{
    if (m_fd >= 0)
        close(m_fd);
}

bool PeerSocket::Send(const std::string& toIp, uint16_t toPort, const std::string& data)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(toPort);
    if (inet_pton(AF_INET, toIp.c_str(), &a.sin_addr) != 1)
        return false;
    return sendto(m_fd, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof(a)) ==
           static_cast<ssize_t>(data.size());
}

bool PeerSocket::Receive(Datagram* out, std::chrono::milliseconds bound)
{
    // poll ignores a negative descriptor, so an invalid socket waits out the bound and returns
    // false.
    pollfd p{m_fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(bound.count())) != 1)
        return false;
    // Larger than any IPv4 UDP payload (65507 bytes), so text is never cut.
    char buffer[65536];
    char control[256];
    sockaddr_in from{};
    iovec iov{buffer, sizeof(buffer)};
    msghdr msg{};
    msg.msg_name = &from;
    msg.msg_namelen = sizeof(from);
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof(control);
    // Readiness can vanish after poll, so this fails rather than blocks.
    ssize_t n = recvmsg(m_fd, &msg, MSG_DONTWAIT);
    if (n < 0)
        return false;
    // The explicit length keeps NUL bytes; an empty datagram succeeds with empty text.
    out->text.assign(buffer, static_cast<size_t>(n));
    out->to.clear();
    // recvmsg's sender address cannot tell which group was addressed; the IP_PKTINFO option set at
    // creation supplies the destination.
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
            in_pktinfo info{};
            memcpy(&info, CMSG_DATA(c), sizeof(info));
            char text[INET_ADDRSTRLEN] = {};
            inet_ntop(AF_INET, &info.ipi_addr, text, sizeof(text));
            out->to = text;
        }
    }
    char fromText[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &from.sin_addr, fromText, sizeof(fromText));
    out->fromIp = fromText;
    out->fromPort = ntohs(from.sin_port);
    return true;
}

std::string Message(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines)
        text += line + "\r\n";
    // The extra line end closes the header block: lines A and B become "A\r\nB\r\n\r\n".
    return text + "\r\n";
}

}  // namespace disctest
