// The adapter rules on built records: which adapters count, which one is the
// default, what the user sees for one, and which duplicates are dropped.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "device/network/AdapterMonitor.h"

namespace {

using namespace ks::device;

// Builds a record that passes the adapter rules, so that a test can break one thing at a time.
// Type 2 is Ethernet and 3 is wireless in these tests. The hardware address is the same in each
// record made here, which the duplicate test relies on.
Adapter Valid(const std::string& name = "eth0", uint32_t type = 2)
{
    Adapter a;
    a.index = 2;
    a.name = name;
    a.friendly_name = name;
    a.mac = {0x52, 0x54, 0x00, 0x12, 0x34, 0x56};
    a.status = 1;
    a.type = type;
    a.is_physical = true;
    a.ip_addresses = {"192.168.1.5", "fe80::5054:ff:fe12:3456"};
    a.gateways = {"192.168.1.1"};
    return a;
}

TEST(AdapterTest, InvalidAdapterPredicate)
{
    const struct {
        const char* what;
        std::function<void(Adapter&)> change;
        bool invalid;
    } rows[] = {
        {"a connected physical Ethernet adapter", [](Adapter&) {}, false},
        {"a wireless one", [](Adapter& a) { a.type = 3; }, false},
        {"not physical", [](Adapter& a) { a.is_physical = false; }, true},
        {"of another type", [](Adapter& a) { a.type = 0; }, true},
        {"loopback", [](Adapter& a) { a.type = 1; }, true},
        {"down", [](Adapter& a) { a.status = 2; }, true},
        {"without addresses", [](Adapter& a) { a.ip_addresses.clear(); }, true},
        {"without hardware address", [](Adapter& a) { a.mac = {}; }, true},
        {"without gateway", [](Adapter& a) { a.gateways.clear(); }, true},
        {"link-local only", [](Adapter& a) { a.ip_addresses = {"169.254.10.20"}; }, true},
        {"loopback address", [](Adapter& a) { a.ip_addresses = {"127.0.0.1"}; }, true},
        {"this-network address", [](Adapter& a) { a.ip_addresses = {"0.1.2.3"}; }, true},
        {"multicast", [](Adapter& a) { a.ip_addresses = {"224.0.0.1"}; }, true},
        {"broadcast", [](Adapter& a) { a.ip_addresses = {"255.255.255.255"}; }, true},
        {"IPv6 only", [](Adapter& a) { a.ip_addresses = {"2001:db8::1", "fe80::1"}; }, true},
        {"not an address", [](Adapter& a) { a.ip_addresses = {"192.168.1"}; }, true},
        {"first of class A", [](Adapter& a) { a.ip_addresses = {"1.0.0.0"}; }, false},
        {"last of class C", [](Adapter& a) { a.ip_addresses = {"223.255.255.255"}; }, false},
        {"next to link-local", [](Adapter& a) { a.ip_addresses = {"169.253.255.255", "169.255.0.1"}; }, false},
        {"private and public", [](Adapter& a) { a.ip_addresses = {"172.16.0.1"}; }, false},
        {"one good among others", [](Adapter& a) { a.ip_addresses = {"fe80::1", "169.254.1.1", "10.1.2.3"}; }, false},
    };
    for (const auto& r : rows) {
        Adapter a = Valid();
        r.change(a);
        EXPECT_EQ(IsInvalidAdapter(a), r.invalid) << r.what;
        // The filter must agree with the predicate: a list of one comes back empty for an invalid
        // adapter and whole for a valid one.
        EXPECT_EQ(FilterInvalidAdapter({a}).size(), r.invalid ? 0u : 1u) << r.what;
    }
}

TEST(AdapterTest, DefaultAdapters)
{
    Adapter linkLocal = Valid("eth0");
    linkLocal.ip_addresses = {"169.254.10.20"};
    const Adapter lan = Valid("eth1");
    const Adapter wlan = Valid("wlan0", 3);
    const Adapter lan2 = Valid("eth2");
    // The link-local eth0 stands first, so taking the first Ethernet entry without the validity
    // rules would give eth0. Of the two usable ones eth1 wins because it is listed before eth2.
    const std::vector<Adapter> all = {linkLocal, wlan, lan, lan2};

    ASSERT_TRUE(FindDefaultEthernetAdapter(all).has_value());
    EXPECT_EQ(FindDefaultEthernetAdapter(all)->name, "eth1");
    ASSERT_TRUE(FindDefaultWlanAdapter(all).has_value());
    EXPECT_EQ(FindDefaultWlanAdapter(all)->name, "wlan0");
    EXPECT_FALSE(FindDefaultWlanAdapter({linkLocal, lan}).has_value());
    EXPECT_FALSE(FindDefaultEthernetAdapter({}).has_value());

    // The predicate names what to drop, not what to keep: rfind at position 0 is a prefix test, so
    // it is true for wlan0 alone. The link-local eth0 stays, since this filter applies no rule of
    // its own, and the order is kept.
    const std::vector<Adapter> named =
        FilterAdapter(all, [](const Adapter& a) { return a.name.rfind("eth", 0) != 0; });
    ASSERT_EQ(named.size(), 3u);
    EXPECT_EQ(named[0].name, "eth0");
    EXPECT_EQ(named[2].name, "eth2");
}

TEST(AdapterTest, PresentationName)
{
    const struct {
        const char* what;
        uint32_t type, status;
        const char* suffix;
        const char* expected;
    } rows[] = {
        {"Ethernet with a DNS suffix", 2, 1, "corp.example", "corp.example"},
        {"Ethernet without", 2, 1, "", "Room LAN"},
        {"Ethernet down", 2, 2, "corp.example", ""},
        {"other kinds by friendly name", 0, 1, "corp.example", "Room LAN"},
        // No such wireless interface here: no network name.
        {"wireless without a connection", 3, 1, "corp.example", ""},
    };
    for (const auto& r : rows) {
        // The interface name must not exist on the machine, or the wireless row could find a real
        // connection. The friendly name is set apart from it so that a mix-up of the two shows.
        Adapter a = Valid("ksnone0", r.type);
        a.friendly_name = "Room LAN";
        a.status = r.status;
        a.dns_suffix = r.suffix;
        EXPECT_EQ(GetPresentationName(a), r.expected) << r.what;
    }
    EXPECT_FALSE(ObtainAdapterWlan(Valid("eth0", 2)).has_value());
}

TEST(AdapterTest, VirtualTwinsOfPhysicalAdaptersAreDropped)
{
    // The bridge is listed before the card it doubles, so a pass that only compares with adapters
    // already kept would miss it. The vpn is virtual too but has a hardware address of its own,
    // which is why it stays.
    Adapter nic = Valid("eth0");
    Adapter bridge = Valid("br0");
    bridge.is_physical = false;  // same hardware address as eth0
    Adapter vpn = Valid("veth0");
    vpn.is_physical = false;
    vpn.mac = {2, 0, 0, 0, 0, 1};
    Adapter twin = Valid("eth1");  // two physical ones with one address stay
    const std::vector<Adapter> kept = RemoveDuplicateAdapters({bridge, nic, vpn, twin});
    std::vector<std::string> names;
    for (const Adapter& a : kept)
        names.push_back(a.name);
    EXPECT_EQ(names, (std::vector<std::string>{"eth0", "veth0", "eth1"}));
}

}  // namespace
