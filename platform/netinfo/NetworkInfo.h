// The adapter record of the network-adapter library, as the receiver reads it.
// A default-constructed record is the empty record: no connected adapter.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum NetworkType : int32_t {
    kNetworkWired = 0,     // Ethernet
    kNetworkWireless = 1,  // Wi-Fi
    kNetworkOther = 2,     // any other link type (tunnels, bridges without carrier info...)
    kNetworkNone = 3,      // no adapter: the kind of the empty record
};

struct NetworkInfo {
    int32_t index = 0;         // interface index of the adapter
    bool connected = false;    // up and running (carrier present)
    int32_t type = kNetworkNone;
    std::string adapterName;   // interface name, "eth0"
    std::string ip;            // IPv4 address text, "192.168.1.20"
    std::string mac;           // hardware address, "52:54:00:12:34:56"
    std::string name;          // network name shown to the user
    std::vector<std::string> gateways;    // IPv4 default gateways through this adapter
    std::vector<std::string> dnsServers;  // the machine's IPv4 name servers
};
