// The wireless connection of an adapter through the wireless-extensions
// ioctls, which cfg80211 drivers answer as well.
// glibc's net/if.h first: linux/if.h then leaves out what it already defines.
#include <net/if.h>
#include <linux/wireless.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstring>

#include "device/DeviceLog.h"
#include "device/network/NetworkAdapter.h"

namespace ks::device {

std::optional<Wlan> ObtainAdapterWlan(const Adapter& adapter)
{
    if (adapter.type != 3 || adapter.status != 1 || adapter.name.empty() || adapter.name.size() >= IFNAMSIZ)
        return std::nullopt;
    const int sock = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (sock < 0) {
        KS_DEVICE_LOG(Logi, "ObtainAdapterWlan",
                      fmt::format("Error({}) when {}", errno, "socket(AF_INET, SOCK_DGRAM, 0)"));
        return std::nullopt;
    }
    std::optional<Wlan> result;
    char essid[IW_ESSID_MAX_SIZE + 1] = {};
    iwreq request{};
    std::strncpy(request.ifr_name, adapter.name.c_str(), IFNAMSIZ - 1);
    request.u.essid.pointer = essid;
    request.u.essid.length = IW_ESSID_MAX_SIZE;
    if (::ioctl(sock, SIOCGIWESSID, &request) != 0) {
        KS_DEVICE_LOG(Logi, "ObtainAdapterWlan",
                      fmt::format("Error({}) when {}", errno, "ioctl(" + adapter.name + ", SIOCGIWESSID)"));
    } else if (request.u.essid.length > 0) {  // 0: not associated
        Wlan wlan;
        wlan.name = adapter.name;
        wlan.ssid.assign(essid, std::min<size_t>(request.u.essid.length, IW_ESSID_MAX_SIZE));
        iwreq ap{};
        std::strncpy(ap.ifr_name, adapter.name.c_str(), IFNAMSIZ - 1);
        if (::ioctl(sock, SIOCGIWAP, &ap) == 0)
            std::memcpy(wlan.bssid.data(), ap.u.ap_addr.sa_data, wlan.bssid.size());
        result = std::move(wlan);
    }
    ::close(sock);
    return result;
}

}  // namespace ks::device
