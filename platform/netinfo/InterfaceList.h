// The machine's interfaces with their addresses (getifaddrs) and the main
// routing table's default routes (an rtnetlink route dump): the raw facts
// the adapter list of the input-device library is built from.
//
// Stateless; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/sys/CallError.h"

namespace ks::platform {

struct InterfaceAddresses {
    std::string name;   // "eth0"
    uint32_t index = 0; // 0 when the name has no index (any more)
    bool loopback = false;
    bool up = false;
    bool running = false;              // carrier present
    std::array<uint8_t, 6> mac{};      // all zero when the system lists no link-layer address
    std::vector<std::string> addresses;  // IPv4 and IPv6 text, in the system's order
};

// Every interface in the order it first appears in the system's list,
// loopback and those without an address included. False (`error` filled)
// when the list cannot be read.
bool ListInterfaces(std::vector<InterfaceAddresses>* interfaces, CallError* error);

// The default routes of the main table, IPv4 and IPv6: interface index ->
// gateway texts, in the kernel's order. False (`error` filled) when the
// dump fails or never ends.
bool ListDefaultGateways(std::map<uint32_t, std::vector<std::string>>* gateways, CallError* error);

}  // namespace ks::platform
