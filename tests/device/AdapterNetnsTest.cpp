// The adapter list of a network namespace with veth links, as the kernel
// gives it, and the process's monitor following changes made there.
#include <gtest/gtest.h>
#include <net/if.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/ksexecutor/Executor.h"
#include "device/network/AdapterMonitor.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace ks::device;

// Returns the raw status of system, so callers compare it with 0 and do not read it as an exit
// code.
int Sh(const std::string& command)
{
    return std::system((command + " >/dev/null 2>&1").c_str());
}

// The result points into the given vector and is good until that vector changes or goes away. On a
// temporary list it can be tested for null but not followed.
const Adapter* Find(const std::vector<Adapter>& adapters, const std::string& name)
{
    for (const Adapter& a : adapters) {
        if (a.name == name)
            return &a;
    }
    return nullptr;
}

// Tests membership rather than equality because an interface can hold more addresses than the test
// set, such as an IPv6 link-local one.
bool Has(const std::vector<std::string>& list, const std::string& item)
{
    return std::find(list.begin(), list.end(), item) != list.end();
}

std::string MacText(const Adapter& a)
{
    // Six pairs of digits and five colons make 17 characters, and the terminating zero makes 18.
    char text[18];
    std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", a.mac[0], a.mac[1], a.mac[2], a.mac[3],
                  a.mac[4], a.mac[5]);
    return text;
}

// Asks the kernel through a new source without going through the monitor, so each call shows the
// state of that moment.
std::vector<Adapter> Query()
{
    std::vector<Adapter> adapters;
    EXPECT_TRUE(LinuxAdapterSource().Query(&adapters));
    return adapters;
}

// Queries three times: the links as given, after gateways and an alias are added, and after the
// peer is taken down. Each new list invalidates pointers into the old one, so the adapters are
// looked up again. The presentation name goes from the interface name to the alias, and is empty
// for the peer once its status is 2.
TEST(AdapterNetnsTest, VethLinksAsAdapters)
{
    // The sysfs address ends in a line break, hence the cut to 17 characters. The option nodad
    // makes the IPv6 address usable at once, without the wait for duplicate detection, before the
    // route through its network is added. Gateways are compared in order, IPv4 before IPv6.
    KS_RUN_IN_NETNS(net, {
        std::vector<Adapter> adapters = Query();
        EXPECT_EQ(Find(adapters, "lo"), nullptr) << "no hardware address, not listed";
        const Adapter* a = Find(adapters, net.ifname);
        if (!a) {
            ADD_FAILURE() << net.ifname << " not listed";
            // Ends the body early, since the checks below go through the pointer.
            return 1;
        }
        EXPECT_EQ(a->index, if_nametoindex(net.ifname.c_str()));
        EXPECT_EQ(a->type, 2u);
        EXPECT_EQ(a->status, 1u);
        EXPECT_FALSE(a->is_physical);
        EXPECT_EQ(a->vendor_id, 0u);
        EXPECT_EQ(MacText(*a), kstest::ReadFile("/sys/class/net/" + net.ifname + "/address").substr(0, 17));
        EXPECT_TRUE(Has(a->ip_addresses, net.local));
        EXPECT_TRUE(a->gateways.empty());
        EXPECT_EQ(GetPresentationName(*a), net.ifname);
        // Not physical: never a default adapter.
        EXPECT_FALSE(FindDefaultEthernetAdapter(adapters).has_value());

        EXPECT_EQ(Sh("ip route add default via " + net.peer + " dev " + net.ifname), 0);
        EXPECT_EQ(Sh("ip -6 addr add fd00:77::1/64 dev " + net.ifname + " nodad"), 0);
        EXPECT_EQ(Sh("ip -6 route add default via fd00:77::2 dev " + net.ifname), 0);
        EXPECT_EQ(Sh("ip link set " + net.ifname + " alias 'Room LAN'"), 0);
        adapters = Query();
        a = Find(adapters, net.ifname);
        if (!a)
            return 1;
        EXPECT_EQ(a->gateways, (std::vector<std::string>{net.peer, "fd00:77::2"}));
        EXPECT_TRUE(Has(a->ip_addresses, "fd00:77::1"));
        EXPECT_EQ(a->friendly_name, "Room LAN");
        EXPECT_EQ(GetPresentationName(*a), "Room LAN");
        const Adapter* peer = Find(adapters, net.peerIfname);
        EXPECT_TRUE(peer && peer->gateways.empty());

        EXPECT_EQ(Sh("ip link set " + net.peerIfname + " down"), 0);
        adapters = Query();
        peer = Find(adapters, net.peerIfname);
        EXPECT_TRUE(peer && peer->status == 2u);
        EXPECT_TRUE(peer && GetPresentationName(*peer).empty());
        return 0;
    });
}

// Nothing here calls OnInterfaceChange; the observer has to be reached through the kernel's own
// link changes. It is registered before the first change so that the change is reported to it.
// Deleting ksveth2 removes ksveth3 as well, because a veth pair goes as a whole.
TEST(AdapterNetnsTest, MonitorFollowsLinkChanges)
{
    KS_RUN_IN_NETNS(net, {
        // The first call reads the list at once.
        if (!Find(ObtainAdapters(), net.ifname)) {
            ADD_FAILURE() << "first list without " << net.ifname;
            return 1;
        }
        std::mutex mutex;
        std::vector<std::vector<Adapter>> seen;
        std::shared_ptr<ks::v1::Executor> executor;
        std::thread loop([&] {
            auto e = std::make_shared<ks::v1::Executor>();
            {
                std::lock_guard<std::mutex> lock(mutex);
                executor = e;
            }
            // Runs until the Stop at the end of the body, which has to come before the join or the
            // join would not return.
            e->Run();
        });
        kstest::WaitUntil([&] {
            std::lock_guard<std::mutex> lock(mutex);
            return executor != nullptr;
        });
        RegisterObserver(executor, [&](const std::vector<Adapter>& adapters) {
            // The observer runs on the loop thread while lastHas reads seen on the test thread, so
            // both take the mutex.
            std::lock_guard<std::mutex> lock(mutex);
            seen.push_back(adapters);
            return true;
        });
        auto lastHas = [&](const std::string& name) {
            std::lock_guard<std::mutex> lock(mutex);
            // False also while no list has arrived, so the wait for the deletion means something
            // because the wait for the creation came before it.
            return !seen.empty() && Find(seen.back(), name) != nullptr;
        };

        EXPECT_EQ(Sh("ip link add ksveth2 type veth peer name ksveth3"), 0);
        EXPECT_TRUE(kstest::WaitUntil([&] { return lastHas("ksveth2") && lastHas("ksveth3"); }));
        EXPECT_TRUE(Find(ObtainAdapters(), "ksveth2"));
        EXPECT_EQ(Sh("ip link del ksveth2"), 0);
        EXPECT_TRUE(kstest::WaitUntil([&] { return !lastHas("ksveth2") && !lastHas("ksveth3"); }));
        EXPECT_FALSE(Find(ObtainAdapters(), "ksveth2"));

        executor->Stop();
        loop.join();
        return 0;
    });
}

}  // namespace
