/*
 * Asks the wireless driver for the network name and then for the access point's address, over a
 * short-lived socket that only serves as a handle for the ioctls.
 */
#include "platform/netinfo/WirelessLink.h"

// glibc's net/if.h first: linux/if.h then leaves out what it already defines.
#include <net/if.h>
#include <linux/wireless.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace ks::platform {

std::optional<WirelessLink> ReadWirelessLink(const std::string& ifname, CallError* error)
{
    // IFNAMSIZ is 16 with the terminator, so 15 characters is the longest name; a cut name could
    // match another interface.
    if (ifname.empty() || ifname.size() >= IFNAMSIZ)
        return std::nullopt;
    const int sock = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (sock < 0) {
        *error = {errno, "socket(AF_INET, SOCK_DGRAM, 0)"};
        return std::nullopt;
    }
    std::optional<WirelessLink> result;
    char essid[IW_ESSID_MAX_SIZE + 1] = {};
    iwreq request{};
    std::strncpy(request.ifr_name, ifname.c_str(), IFNAMSIZ - 1);
    request.u.essid.pointer = essid;
    request.u.essid.length = IW_ESSID_MAX_SIZE;
    if (::ioctl(sock, SIOCGIWESSID, &request) != 0) {
        *error = {errno, "ioctl(" + ifname + ", SIOCGIWESSID)"};
    } else if (request.u.essid.length > 0) {  // 0: not associated
        WirelessLink link;
        // Copied by length, since an SSID may itself contain zero bytes.
        link.ssid.assign(essid, std::min<size_t>(request.u.essid.length, IW_ESSID_MAX_SIZE));
        iwreq ap{};
        std::strncpy(ap.ifr_name, ifname.c_str(), IFNAMSIZ - 1);
        // A failure here is not reported: the link is still returned, with `bssid` all zero.
        if (::ioctl(sock, SIOCGIWAP, &ap) == 0)
            std::memcpy(link.bssid.data(), ap.u.ap_addr.sa_data, link.bssid.size());
        result = std::move(link);
    }
    ::close(sock);
    return result;
}

}  // namespace ks::platform
