// The adapter list from the platform layer's interface and default-route
// lists, with kind, state, alias and device from sysfs.
#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>

#include "device/DeviceLog.h"
#include "device/network/AdapterMonitor.h"
#include "platform/netinfo/InterfaceList.h"

namespace ks::device {

namespace {

namespace fs = std::filesystem;

void LogError(const ks::platform::CallError& error)
{
    KS_DEVICE_LOG(Logi, "ObtainAdapters",
                  fmt::format("Error({}) when {}: {}", error.error, error.call, std::strerror(error.error)));
}

// A missing or unreadable file gives an empty string, so callers treat an absent attribute like an
// empty one.
std::string ReadLine(const fs::path& path)
{
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// Base 16 takes the text with or without a prefix: "0x8086", as PCI writes it, and "8086", as USB
// does, both give 0x8086. On failure `value` is left as it was.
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

// Kind, state, alias and hardware identity of one interface from sysfs.
void ReadSysfs(const fs::path& dir, const ks::platform::InterfaceAddresses& facts, Adapter* a)
{
    // With an error code, exists does not throw; a path that cannot be examined counts as absent.
    std::error_code ec;
    // The order matters: wireless interfaces usually report hardware type 1 as well, so testing
    // that first would list them as Ethernet.
    if (facts.loopback)
        a->type = 1;
    else if (fs::exists(dir / "wireless", ec) || fs::exists(dir / "phy80211", ec))
        a->type = 3;
    else if (ReadLine(dir / "type") == "1")
        a->type = 2;
    else
        a->type = 0;
    a->status = facts.up && facts.running ? 1 : 2;
    const std::string alias = ReadLine(dir / "ifalias");
    a->friendly_name = alias.empty() ? a->name : alias;

    const fs::path device = dir / "device";
    a->is_physical = fs::exists(device, ec);
    if (!a->is_physical)
        return;
    // A PCI function names its vendor and device; a USB interface's parent
    // is the USB device with idVendor and idProduct.
    if (!(ReadHex16(device / "vendor", &a->vendor_id) && ReadHex16(device / "device", &a->product_id))) {
        // The vendor may have been read before the device failed; clearing both keeps half of one
        // identity from being mixed with another.
        a->vendor_id = a->product_id = 0;
        // `device` is a symbolic link, and the path is not normalised, so ".." is resolved by the
        // system to the parent of the link's target and not to the interface's folder.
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

}  // namespace

LinuxAdapterSource::LinuxAdapterSource(std::string sysClassNet) : sysClassNet_(std::move(sysClassNet)) {}

// Both system lists are read before `out` is touched. A failed gateway read fails the whole query,
// since adapters listed without gateways would all be rejected by IsInvalidAdapter.
bool LinuxAdapterSource::Query(std::vector<Adapter>* out)
{
    ks::platform::CallError error;
    std::vector<ks::platform::InterfaceAddresses> interfaces;
    if (!ks::platform::ListInterfaces(&interfaces, &error)) {
        LogError(error);
        return false;
    }
    std::map<uint32_t, std::vector<std::string>> gateways;
    if (!ks::platform::ListDefaultGateways(&gateways, &error)) {
        LogError(error);
        return false;
    }

    // In the order the interfaces first appear; addresses in the system's order.
    out->clear();
    for (const ks::platform::InterfaceAddresses& facts : interfaces) {
        Adapter a;
        a.name = facts.name;
        a.index = facts.index;
        a.mac = facts.mac;
        a.ip_addresses = facts.addresses;
        const fs::path dir = fs::path(sysClassNet_) / a.name;
        // The interface list may bring no hardware address; sysfs is then asked. If that fails
        // too, the address stays zero and the next check skips the interface.
        if (std::all_of(a.mac.begin(), a.mac.end(), [](uint8_t b) { return b == 0; }))
            ParseMac(ReadLine(dir / "address"), &a.mac);
        if (std::all_of(a.mac.begin(), a.mac.end(), [](uint8_t b) { return b == 0; }) ||
            ReadLine(dir / "operstate") == "notpresent")
            continue;
        ReadSysfs(dir, facts, &a);
        auto g = gateways.find(a.index);
        // An interface without a default route stays in the list with no gateways.
        if (g != gateways.end())
            a.gateways = g->second;
        out->push_back(std::move(a));
    }
    // Gives a steady order by interface index, on which the choice of a default adapter depends.
    std::stable_sort(out->begin(), out->end(), [](const Adapter& x, const Adapter& y) { return x.index < y.index; });
    return true;
}

}  // namespace ks::device
