// The wireless connection of an adapter, as the platform layer reads it.
#include <fmt/format.h>

#include "device/DeviceLog.h"
#include "device/network/NetworkAdapter.h"
#include "platform/netinfo/WirelessLink.h"

namespace ks::device {

std::optional<Wlan> ObtainAdapterWlan(const Adapter& adapter)
{
    // Checked first, so a wired or unconnected adapter costs no system call and logs no error.
    if (adapter.type != 3 || adapter.status != 1)
        return std::nullopt;
    ks::platform::CallError error;
    std::optional<ks::platform::WirelessLink> link = ks::platform::ReadWirelessLink(adapter.name, &error);
    // The error is only logged; whether a link came back decides the result.
    if (error.error != 0)
        KS_DEVICE_LOG(Logi, "ObtainAdapterWlan", fmt::format("Error({}) when {}", error.error, error.call));
    if (!link)
        return std::nullopt;
    Wlan wlan;
    wlan.name = adapter.name;
    // The SSID is passed on as it was read, with no conversion to printable text.
    wlan.ssid = std::move(link->ssid);
    wlan.bssid = link->bssid;
    return wlan;
}

}  // namespace ks::device
