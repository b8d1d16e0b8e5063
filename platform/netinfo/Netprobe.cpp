/*
 * Builds one NetworkInfo for each non-loopback interface that has an IPv4 address. GetNetworkInfos
 * walks the getifaddrs list and fills each record from the entry and the interface's folder in
 * sysfs. It then adds the gateways, matched by interface name, and the name servers, which are the
 * same for every record. The records gather in a map keyed by interface index, which gives the
 * result its order.
 */
#include "platform/netinfo/Netprobe.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

namespace ks::platform {
namespace {

const char kSysClassNet[] = "/sys/class/net";

bool Exists(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// Empty when the file is missing or unreadable, so callers need no separate check.
std::string FirstLine(const std::string& path)
{
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

struct IfaddrsFree {
    void operator()(ifaddrs* p) const { ::freeifaddrs(p); }
};

// Default gateways per interface from the kernel's IPv4 routing table.
std::map<std::string, std::vector<std::string>> Gateways()
{
    std::map<std::string, std::vector<std::string>> out;
    std::ifstream in("/proc/net/route");
    std::string line;
    std::getline(in, line);  // header
    while (std::getline(in, line)) {
        std::istringstream ss(line);
        std::string ifname, dest, gateway;
        if (!(ss >> ifname >> dest >> gateway) || dest != "00000000")
            continue;
        in_addr a{};
        a.s_addr = static_cast<in_addr_t>(std::strtoul(gateway.c_str(), nullptr, 16));
        char text[INET_ADDRSTRLEN] = {};
        if (inet_ntop(AF_INET, &a, text, sizeof text))
            out[ifname].push_back(text);
    }
    return out;
}

// IPv6 servers fail the AF_INET parse and are left out; comment lines fail the keyword test. A
// missing file gives an empty list.
std::vector<std::string> NameServers()
{
    std::vector<std::string> out;
    std::ifstream in("/etc/resolv.conf");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream ss(line);
        std::string word, addr;
        in_addr a{};
        if ((ss >> word >> addr) && word == "nameserver" && inet_pton(AF_INET, addr.c_str(), &a) == 1)
            out.push_back(addr);
    }
    return out;
}

}  // namespace

Netprobe::Netprobe() = default;
Netprobe::~Netprobe() = default;

int32_t Netprobe::AdapterKind(const std::string& sysClassNet, const std::string& ifname)
{
    const std::string dir = sysClassNet + "/" + ifname;
    // Tested before "type", because Wi-Fi interfaces normally report type 1 as well and would pass
    // for wired.
    if (Exists(dir + "/wireless") || Exists(dir + "/phy80211"))
        return kNetworkWireless;
    return FirstLine(dir + "/type") == "1" ? kNetworkWired : kNetworkOther;
}

std::list<NetworkInfo> Netprobe::GetNetworkInfos(bool* ok)
{
    std::list<NetworkInfo> result;
    ifaddrs* raw = nullptr;
    if (::getifaddrs(&raw) != 0) {
        if (ok)
            *ok = false;
        return result;
    }
    std::unique_ptr<ifaddrs, IfaddrsFree> list(raw);
    std::map<unsigned, NetworkInfo> byIndex;  // one record per interface, its first IPv4 address
    for (ifaddrs* a = raw; a; a = a->ifa_next) {
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET || !a->ifa_name || (a->ifa_flags & IFF_LOOPBACK))
            continue;
        const unsigned index = ::if_nametoindex(a->ifa_name);
        // Index 0 means the interface went away after the list was taken. A known index means a
        // further address of an interface already recorded.
        if (index == 0 || byIndex.count(index))
            continue;
        char text[INET_ADDRSTRLEN] = {};
        const auto* sin = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
        if (!inet_ntop(AF_INET, &sin->sin_addr, text, sizeof text))
            continue;
        NetworkInfo info;
        info.index = static_cast<int32_t>(index);
        // An interface switched on with its cable unplugged is up but not running, so it counts as
        // not connected.
        info.connected = (a->ifa_flags & IFF_UP) && (a->ifa_flags & IFF_RUNNING);
        info.type = AdapterKind(kSysClassNet, a->ifa_name);
        info.adapterName = a->ifa_name;
        info.ip = text;
        info.mac = FirstLine(std::string(kSysClassNet) + "/" + a->ifa_name + "/address");
        info.name = a->ifa_name;
        byIndex.emplace(index, std::move(info));
    }
    // The two files are read once for all records, and not at all when there is none.
    if (!byIndex.empty()) {
        const auto gateways = Gateways();
        const auto dns = NameServers();
        for (auto& [index, info] : byIndex) {
            (void)index;
            auto g = gateways.find(info.adapterName);
            if (g != gateways.end())
                info.gateways = g->second;
            info.dnsServers = dns;
            result.push_back(std::move(info));
        }
    }
    // True with an empty list means that no adapter qualified, which differs from a failed query.
    if (ok)
        *ok = true;
    return result;
}

}  // namespace ks::platform
