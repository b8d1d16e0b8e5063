// The network-adapter library's query object: the machine's adapters with an
// IPv4 address, from getifaddrs plus /sys/class/net/<if>:
//   kind      "wireless" or "phy80211" present: wireless; "type" 1: wired;
//             anything else kNetworkOther. Loopback is never listed.
//   connected IFF_UP and IFF_RUNNING.
//   name      the interface name: the wireless network name is not available
//             without a wireless adapter and nl80211, so it is not read.
// Used on one thread at a time.
#pragma once

#include <list>
#include <string>

#include "platform/netinfo/NetworkInfo.h"

namespace ks::platform {

class Netprobe {
public:
    Netprobe();
    ~Netprobe();
    Netprobe(const Netprobe&) = delete;
    Netprobe& operator=(const Netprobe&) = delete;

    // The adapters in interface-index order; empty when the query failed
    // (`ok`, when given, then says false).
    std::list<NetworkInfo> GetNetworkInfos(bool* ok = nullptr);

    // Kind of interface `ifname` as told by the folder `sysClassNet` ("/sys/class/net").
    static int32_t AdapterKind(const std::string& sysClassNet, const std::string& ifname);
};

}  // namespace ks::platform
