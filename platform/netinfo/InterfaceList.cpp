/*
 * Reads the interfaces and the default gateways from the kernel; a caller can join the two results
 * by interface index. ListInterfaces folds the per-address entries of getifaddrs into one record
 * per interface name. ListDefaultGateways sends one route dump request per address family over a
 * single netlink socket and reads each dump to its end before asking for the next. Both report
 * failure through `error`, with the name of the step that failed.
 */
#include "platform/netinfo/InterfaceList.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

namespace ks::platform {

namespace {

// A route dump of a busy router is large; the kernel sends it in pieces of
// at most a page or so, each read whole into this buffer.
constexpr size_t kNetlinkBuffer = 32 * 1024;
// Bounds the dump against a kernel that never says it is done.
constexpr int kMaxDumpReads = 4096;

struct IfAddrsFree {
    void operator()(ifaddrs* a) const { freeifaddrs(a); }
};

// Owns one descriptor and closes it on every return path. Copying is deleted because two owners
// would close the same number twice.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// Empty for a family other than IPv4 and IPv6; `sa` must not be null. Only the address bytes are
// printed, so a link-local IPv6 address comes out without its scope.
std::string AddressText(const sockaddr* sa)
{
    char text[INET6_ADDRSTRLEN] = {};
    if (sa->sa_family == AF_INET)
        ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(sa)->sin_addr, text, sizeof text);
    else if (sa->sa_family == AF_INET6)
        ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr, text, sizeof text);
    return text;
}

}  // namespace

bool ListInterfaces(std::vector<InterfaceAddresses>* interfaces, CallError* error)
{
    ifaddrs* raw = nullptr;
    if (::getifaddrs(&raw) != 0) {
        *error = {errno, "getifaddrs(&addrs)"};
        return false;
    }
    std::unique_ptr<ifaddrs, IfAddrsFree> addrs(raw);
    interfaces->clear();
    // Finds the record of this name or appends one. The reference points into the vector, which a
    // later append may move, so it is good for one loop pass only.
    auto find = [&](const char* name) -> InterfaceAddresses& {
        for (InterfaceAddresses& i : *interfaces) {
            if (i.name == name)
                return i;
        }
        interfaces->emplace_back();
        interfaces->back().name = name;
        interfaces->back().index = ::if_nametoindex(name);
        return interfaces->back();
    };
    for (const ifaddrs* ifa = addrs.get(); ifa; ifa = ifa->ifa_next) {
        if (!ifa->ifa_name)
            continue;
        InterfaceAddresses& i = find(ifa->ifa_name);
        // An eth0 with a link-layer, an IPv4 and an IPv6 address comes as three entries; the flags
        // of all three are merged into its one record.
        i.loopback |= (ifa->ifa_flags & IFF_LOOPBACK) != 0;
        i.up |= (ifa->ifa_flags & IFF_UP) != 0;
        i.running |= (ifa->ifa_flags & IFF_RUNNING) != 0;
        if (!ifa->ifa_addr)
            continue;
        const int family = ifa->ifa_addr->sa_family;
        if (family == AF_PACKET) {
            const auto* ll = reinterpret_cast<const sockaddr_ll*>(ifa->ifa_addr);
            // A shorter hardware address leaves `mac` at zero; of a longer one the first six bytes
            // are kept.
            if (ll->sll_halen >= 6)
                std::copy(ll->sll_addr, ll->sll_addr + 6, i.mac.begin());
        } else if (family == AF_INET || family == AF_INET6) {
            const std::string text = AddressText(ifa->ifa_addr);
            if (!text.empty())
                i.addresses.push_back(text);
        }
    }
    return true;
}

// Gateways go into the map as each message is parsed, and the map is not cleared first: a failure
// in the IPv6 dump leaves the IPv4 gateways already found.
bool ListDefaultGateways(std::map<uint32_t, std::vector<std::string>>* gateways, CallError* error)
{
    Fd sock(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
    if (sock.get() < 0) {
        *error = {errno, "socket(AF_NETLINK, SOCK_RAW, NETLINK_ROUTE)"};
        return false;
    }
    for (const int family : {AF_INET, AF_INET6}) {
        struct {
            nlmsghdr header;
            rtmsg route;
        } request{};
        // 16 bytes of netlink header plus 12 of rtmsg make 28.
        request.header.nlmsg_len = NLMSG_LENGTH(sizeof(rtmsg));
        request.header.nlmsg_type = RTM_GETROUTE;
        request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
        request.header.nlmsg_seq = static_cast<uint32_t>(family);
        request.route.rtm_family = static_cast<unsigned char>(family);
        if (::send(sock.get(), &request, request.header.nlmsg_len, MSG_NOSIGNAL) < 0) {
            *error = {errno, "send(RTM_GETROUTE)"};
            return false;
        }
        std::vector<char> buffer(kNetlinkBuffer);
        bool done = false;
        for (int reads = 0; !done && reads < kMaxDumpReads; ++reads) {
            const ssize_t n = ::recv(sock.get(), buffer.data(), buffer.size(), 0);
            if (n < 0 && errno == EINTR)
                continue;
            // A read of zero bytes sets no errno, so EIO stands in for it.
            if (n <= 0) {
                *error = {n < 0 ? errno : EIO, "recv(RTM_GETROUTE)"};
                return false;
            }
            int left = static_cast<int>(n);
            for (auto* h = reinterpret_cast<nlmsghdr*>(buffer.data()); NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
                if (h->nlmsg_type == NLMSG_DONE) {
                    done = true;
                    break;
                }
                if (h->nlmsg_type == NLMSG_ERROR) {
                    // The kernel sends the errno negated: -1 here becomes 1, EPERM.
                    const auto* e = static_cast<const nlmsgerr*>(NLMSG_DATA(h));
                    *error = {-e->error, "RTM_GETROUTE dump"};
                    return false;
                }
                if (h->nlmsg_type != RTM_NEWROUTE)
                    continue;
                const auto* r = static_cast<const rtmsg*>(NLMSG_DATA(h));
                // A destination prefix of length 0 is a default route; RTN_UNICAST leaves out
                // blackhole and unreachable defaults.
                if (r->rtm_dst_len != 0 || r->rtm_table != RT_TABLE_MAIN || r->rtm_type != RTN_UNICAST)
                    continue;
                std::string gateway;
                uint32_t oif = 0;
                int attrLeft = static_cast<int>(RTM_PAYLOAD(h));
                for (auto* at = RTM_RTA(r); RTA_OK(at, attrLeft); at = RTA_NEXT(at, attrLeft)) {
                    const size_t len = RTA_PAYLOAD(at);
                    if (at->rta_type == RTA_OIF && len >= sizeof(uint32_t)) {
                        std::memcpy(&oif, RTA_DATA(at), sizeof oif);
                    } else if (at->rta_type == RTA_GATEWAY) {
                        char text[INET6_ADDRSTRLEN] = {};
                        // An address of the wrong length for the family leaves `text` empty, which
                        // drops the route below.
                        if ((family == AF_INET && len == 4) || (family == AF_INET6 && len == 16))
                            ::inet_ntop(family, RTA_DATA(at), text, sizeof text);
                        gateway = text;
                    }
                }
                // A default route straight onto a device, as on a point-to-point link, has no
                // gateway and is left out.
                if (oif != 0 && !gateway.empty())
                    (*gateways)[oif].push_back(gateway);
            }
        }
        if (!done) {
            *error = {EIO, "RTM_GETROUTE dump without end"};
            return false;
        }
    }
    return true;
}

}  // namespace ks::platform
