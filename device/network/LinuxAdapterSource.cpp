// The adapter list from getifaddrs, sysfs and an rtnetlink route dump.
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>

#include "device/DeviceLog.h"
#include "device/network/AdapterMonitor.h"

namespace ks::device {

namespace {

namespace fs = std::filesystem;

// A route dump of a busy router is large; the kernel sends it in pieces of
// at most a page or so, each read whole into this buffer.
constexpr size_t kNetlinkBuffer = 32 * 1024;
// Bounds the dump against a kernel that never says it is done.
constexpr int kMaxDumpReads = 4096;

struct IfAddrsFree {
    void operator()(ifaddrs* a) const { freeifaddrs(a); }
};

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

void LogError(const char* function, int error, const std::string& call)
{
    KS_DEVICE_LOG(Logi, function, fmt::format("Error({}) when {}: {}", error, call, std::strerror(error)));
}

std::string ReadLine(const fs::path& path)
{
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

bool ReadHex16(const fs::path& path, uint16_t* value)
{
    const std::string text = ReadLine(path);
    if (text.empty())
        return false;
    try {
        size_t used = 0;
        const unsigned long v = std::stoul(text, &used, 16);
        if (v > 0xFFFF)
            return false;
        *value = static_cast<uint16_t>(v);
        return true;
    } catch (...) {
        return false;
    }
}

std::string AddressText(const sockaddr* sa)
{
    char text[INET6_ADDRSTRLEN] = {};
    if (sa->sa_family == AF_INET)
        ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(sa)->sin_addr, text, sizeof text);
    else if (sa->sa_family == AF_INET6)
        ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr, text, sizeof text);
    return text;
}

// Kind, state, alias and hardware identity of one interface from sysfs.
void ReadSysfs(const fs::path& dir, unsigned flags, Adapter* a)
{
    std::error_code ec;
    if (flags & IFF_LOOPBACK)
        a->type = 1;
    else if (fs::exists(dir / "wireless", ec) || fs::exists(dir / "phy80211", ec))
        a->type = 3;
    else if (ReadLine(dir / "type") == "1")
        a->type = 2;
    else
        a->type = 0;
    a->status = (flags & IFF_UP) && (flags & IFF_RUNNING) ? 1 : 2;
    const std::string alias = ReadLine(dir / "ifalias");
    a->friendly_name = alias.empty() ? a->name : alias;

    const fs::path device = dir / "device";
    a->is_physical = fs::exists(device, ec);
    if (!a->is_physical)
        return;
    // A PCI function names its vendor and device; a USB interface's parent
    // is the USB device with idVendor and idProduct.
    if (!(ReadHex16(device / "vendor", &a->vendor_id) && ReadHex16(device / "device", &a->product_id))) {
        a->vendor_id = a->product_id = 0;
        if (!(ReadHex16(device / ".." / "idVendor", &a->vendor_id) &&
              ReadHex16(device / ".." / "idProduct", &a->product_id)))
            a->vendor_id = a->product_id = 0;
    }
}

bool ParseMac(const std::string& text, std::array<uint8_t, 6>* mac)
{
    unsigned b[6];
    if (std::sscanf(text.c_str(), "%x:%x:%x:%x:%x:%x", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5]) != 6)
        return false;
    for (int i = 0; i < 6; ++i)
        (*mac)[i] = static_cast<uint8_t>(b[i]);
    return true;
}

// Default routes of the main table (IPv4 and IPv6): interface index -> gateways.
bool DefaultGateways(std::map<uint32_t, std::vector<std::string>>* gateways)
{
    Fd sock(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
    if (sock.get() < 0) {
        LogError("ObtainAdapters", errno, "socket(AF_NETLINK, SOCK_RAW, NETLINK_ROUTE)");
        return false;
    }
    for (const int family : {AF_INET, AF_INET6}) {
        struct {
            nlmsghdr header;
            rtmsg route;
        } request{};
        request.header.nlmsg_len = NLMSG_LENGTH(sizeof(rtmsg));
        request.header.nlmsg_type = RTM_GETROUTE;
        request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
        request.header.nlmsg_seq = static_cast<uint32_t>(family);
        request.route.rtm_family = static_cast<unsigned char>(family);
        if (::send(sock.get(), &request, request.header.nlmsg_len, MSG_NOSIGNAL) < 0) {
            LogError("ObtainAdapters", errno, "send(RTM_GETROUTE)");
            return false;
        }
        std::vector<char> buffer(kNetlinkBuffer);
        bool done = false;
        for (int reads = 0; !done && reads < kMaxDumpReads; ++reads) {
            const ssize_t n = ::recv(sock.get(), buffer.data(), buffer.size(), 0);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                LogError("ObtainAdapters", n < 0 ? errno : EIO, "recv(RTM_GETROUTE)");
                return false;
            }
            int left = static_cast<int>(n);
            for (auto* h = reinterpret_cast<nlmsghdr*>(buffer.data()); NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
                if (h->nlmsg_type == NLMSG_DONE) {
                    done = true;
                    break;
                }
                if (h->nlmsg_type == NLMSG_ERROR) {
                    const auto* e = static_cast<const nlmsgerr*>(NLMSG_DATA(h));
                    LogError("ObtainAdapters", -e->error, "RTM_GETROUTE dump");
                    return false;
                }
                if (h->nlmsg_type != RTM_NEWROUTE)
                    continue;
                const auto* r = static_cast<const rtmsg*>(NLMSG_DATA(h));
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
                        if ((family == AF_INET && len == 4) || (family == AF_INET6 && len == 16))
                            ::inet_ntop(family, RTA_DATA(at), text, sizeof text);
                        gateway = text;
                    }
                }
                if (oif != 0 && !gateway.empty())
                    (*gateways)[oif].push_back(gateway);
            }
        }
        if (!done) {
            LogError("ObtainAdapters", EIO, "RTM_GETROUTE dump without end");
            return false;
        }
    }
    return true;
}

}  // namespace

LinuxAdapterSource::LinuxAdapterSource(std::string sysClassNet) : sysClassNet_(std::move(sysClassNet)) {}

bool LinuxAdapterSource::Query(std::vector<Adapter>* out)
{
    ifaddrs* raw = nullptr;
    if (::getifaddrs(&raw) != 0) {
        LogError("ObtainAdapters", errno, "getifaddrs(&addrs)");
        return false;
    }
    std::unique_ptr<ifaddrs, IfAddrsFree> addrs(raw);
    std::map<uint32_t, std::vector<std::string>> gateways;
    if (!DefaultGateways(&gateways))
        return false;

    // In the order the interfaces first appear; addresses in the system's order.
    std::vector<Adapter> adapters;
    std::vector<unsigned> flags;
    auto find = [&](const char* name) -> Adapter& {
        for (Adapter& a : adapters) {
            if (a.name == name)
                return a;
        }
        adapters.emplace_back();
        adapters.back().name = name;
        adapters.back().index = ::if_nametoindex(name);
        flags.push_back(0);
        return adapters.back();
    };
    for (const ifaddrs* ifa = addrs.get(); ifa; ifa = ifa->ifa_next) {
        if (!ifa->ifa_name)
            continue;
        Adapter& a = find(ifa->ifa_name);
        flags[static_cast<size_t>(&a - adapters.data())] |= ifa->ifa_flags;
        if (!ifa->ifa_addr)
            continue;
        const int family = ifa->ifa_addr->sa_family;
        if (family == AF_PACKET) {
            const auto* ll = reinterpret_cast<const sockaddr_ll*>(ifa->ifa_addr);
            if (ll->sll_halen >= 6)
                std::copy(ll->sll_addr, ll->sll_addr + 6, a.mac.begin());
        } else if (family == AF_INET || family == AF_INET6) {
            const std::string text = AddressText(ifa->ifa_addr);
            if (!text.empty())
                a.ip_addresses.push_back(text);
        }
    }

    out->clear();
    for (size_t i = 0; i < adapters.size(); ++i) {
        Adapter& a = adapters[i];
        const fs::path dir = fs::path(sysClassNet_) / a.name;
        if (std::all_of(a.mac.begin(), a.mac.end(), [](uint8_t b) { return b == 0; }))
            ParseMac(ReadLine(dir / "address"), &a.mac);
        if (std::all_of(a.mac.begin(), a.mac.end(), [](uint8_t b) { return b == 0; }) ||
            ReadLine(dir / "operstate") == "notpresent")
            continue;
        ReadSysfs(dir, flags[i], &a);
        auto g = gateways.find(a.index);
        if (g != gateways.end())
            a.gateways = g->second;
        out->push_back(std::move(a));
    }
    std::stable_sort(out->begin(), out->end(), [](const Adapter& x, const Adapter& y) { return x.index < y.index; });
    return true;
}

}  // namespace ks::device
