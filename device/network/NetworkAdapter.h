// The machine's network adapters, kept up to date by a process-wide monitor
// that follows the kernel's link, address and route changes, and observers
// told about every change on executors of their own.
//
// Linux picture of an adapter: `name` and `index` are the interface's name
// and index; `friendly_name` its alias (ip link set <if> alias ...), else its
// name; `dns_suffix` stays empty (Linux keeps no per-adapter DNS suffix);
// `type` 1 loopback, 3 wireless (sysfs "wireless" or "phy80211"), 2 Ethernet
// (sysfs type 1), else 0; `status` 1 when up with carrier, else 2;
// `is_physical` when the interface has a device in sysfs, whose PCI vendor
// and device (or USB idVendor and idProduct) give `vendor_id` and
// `product_id`. Interfaces without a hardware address (loopback, tunnels)
// are not listed.
//
// Threads: every function may be called from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "inputdev_export.h"

namespace ks::v1 {
class Executor;
}

namespace ks::device {

struct INPUTDEV_EXPORT Adapter {
    uint32_t index = 0;
    std::string name;
    std::string friendly_name;
    std::string dns_suffix;
    std::array<uint8_t, 6> mac{};
    uint32_t status = 0;  // 1 up, 2 anything else
    uint32_t type = 0;    // 0 other, 1 loopback, 2 Ethernet, 3 wireless LAN
    uint16_t vendor_id = 0;
    uint16_t product_id = 0;
    bool is_physical = false;
    std::vector<std::string> ip_addresses;  // IPv4 and IPv6, as text
    std::vector<std::string> gateways;      // default gateways through this adapter
};

struct INPUTDEV_EXPORT Wlan {
    std::string name;  // the adapter's
    std::string ssid;  // the raw bytes
    std::array<uint8_t, 6> bssid{};
};

// The cached list. The first call makes the monitor, which reads the list
// before it returns.
INPUTDEV_EXPORT std::vector<Adapter> ObtainAdapters();

// The wireless connection of an up wireless adapter; empty otherwise or
// when the driver does not tell.
INPUTDEV_EXPORT std::optional<Wlan> ObtainAdapterWlan(const Adapter& adapter);

// The adapters for which `invalid` is false, in order.
INPUTDEV_EXPORT std::vector<Adapter> FilterAdapter(const std::vector<Adapter>& adapters,
                                                   const std::function<bool(const Adapter&)>& invalid);
// Only physical, up Ethernet or wireless adapters with an address, a
// hardware address, a gateway and a unicast IPv4 address of classes A to C
// outside 127.0.0.0/8 and 169.254.0.0/16.
INPUTDEV_EXPORT std::vector<Adapter> FilterInvalidAdapter(const std::vector<Adapter>& adapters);
INPUTDEV_EXPORT std::optional<Adapter> FindDefaultEthernetAdapter(const std::vector<Adapter>& adapters);
INPUTDEV_EXPORT std::optional<Adapter> FindDefaultWlanAdapter(const std::vector<Adapter>& adapters);

// What the user sees for the adapter: empty when it is not up; an Ethernet
// adapter's DNS suffix, else its friendly name; a wireless adapter's SSID.
INPUTDEV_EXPORT std::string GetPresentationName(const Adapter& adapter);

// `observer` is called with the whole list after every change, on
// `executor`'s work thread, while the notifying thread waits; it stays
// registered while it returns true. It is dropped when its executor is gone,
// or, with a warning, when the executor has not started it within five
// seconds (its loop no longer runs). Not called at registration.
INPUTDEV_EXPORT void RegisterObserver(std::weak_ptr<ks::v1::Executor> executor,
                                      std::function<bool(const std::vector<Adapter>&)> observer);

}  // namespace ks::device
