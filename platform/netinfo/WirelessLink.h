// The wireless connection of one interface through the wireless-extensions
// ioctls (SIOCGIWESSID, SIOCGIWAP), which cfg80211 drivers answer as well.
//
// Stateless; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/sys/CallError.h"

namespace ks::platform {

struct WirelessLink {
    std::string ssid;  // the raw bytes, at most 32
    std::array<uint8_t, 6> bssid{};  // all zero when the driver does not tell
};

// The link of interface `ifname`; empty when it is not associated, when the
// name is no interface name (empty or too long; `error` untouched) or when
// the driver cannot be asked (`error` says which call failed).
std::optional<WirelessLink> ReadWirelessLink(const std::string& ifname, CallError* error);

}  // namespace ks::platform
