// The adapter list: kinds from /sys/class/net, and the real list of a network
// namespace of our own with a veth pair.
#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "platform/netinfo/Netprobe.h"
#include "platform/netinfo/WirelessLink.h"
#include "tests/support/TestSupport.h"

using ks::platform::Netprobe;

namespace {

TEST(NetprobeTest, TellsWirelessFromWiredBySysfs)
{
    kstest::TempFolders folders;
    const std::string net = folders.path("net");
    const struct {
        const char* ifname;
        const char* marker;  // folder that marks wireless, or ""
        const char* type;    // content of "type", or nullptr
        int32_t kind;
    } cases[] = {
        {"wlan0", "wireless", "1\n", kNetworkWireless},
        {"wlp2s0", "phy80211", "1\n", kNetworkWireless},
        {"eth0", "", "1\n", kNetworkWired},
        {"tun0", "", "65534\n", kNetworkOther},
        {"gone0", "", nullptr, kNetworkOther},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ifname);
        const std::string dir = net + "/" + c.ifname;
        std::filesystem::create_directories(dir);
        if (*c.marker)
            std::filesystem::create_directories(dir + "/" + c.marker);
        if (c.type)
            kstest::WriteFile(dir + "/type", c.type);
        EXPECT_EQ(Netprobe::AdapterKind(net, c.ifname), c.kind);
    }
}

TEST(NetprobeTest, ListsTheAdaptersOfARealNamespace)
{
    KS_RUN_IN_NETNS(addr, {
        Netprobe probe;
        bool ok = false;
        auto list = probe.GetNetworkInfos(&ok);
        EXPECT_TRUE(ok);
        EXPECT_EQ(list.size(), 2u);  // loopback is never listed
        int seen = 0;
        for (const NetworkInfo& info : list) {
            EXPECT_NE(info.adapterName, "lo");
            EXPECT_EQ(info.type, kNetworkWired) << info.adapterName;
            EXPECT_TRUE(info.connected) << info.adapterName;
            EXPECT_GT(info.index, 0);
            EXPECT_EQ(info.mac.size(), 17u) << info.mac;
            if (info.adapterName == addr.ifname && info.ip == addr.local)
                ++seen;
            if (info.adapterName == addr.peerIfname && info.ip == addr.peer)
                ++seen;
        }
        EXPECT_EQ(seen, 2);

        // Taking one end down drops the carrier of both ends; the kernel tells
        // the other end a moment later, so wait for it rather than race it.
        EXPECT_EQ(std::system(("ip link set " + addr.peerIfname + " down").c_str()), 0);
        const bool allDown = kstest::WaitUntil([&] {
            list = probe.GetNetworkInfos(&ok);
            if (!ok)
                return false;
            for (const NetworkInfo& info : list)
                if (info.connected)
                    return false;
            return true;
        });
        EXPECT_TRUE(ok);
        EXPECT_TRUE(allDown);
        for (const NetworkInfo& info : list)
            EXPECT_FALSE(info.connected) << info.adapterName;
        return ::testing::Test::HasFailure() ? 1 : 0;
    });
}

// The loopback interface has no wireless extensions: the driver's refusal
// is reported with the call; a name the kernel cannot hold is no interface
// and asks nothing.
TEST(WirelessLinkTest, NoLinkWithoutWirelessExtensions)
{
    const struct {
        std::string ifname;
        std::string failedCall;  // "" when nothing is asked
    } cases[] = {
        {"lo", "ioctl(lo, SIOCGIWESSID)"},
        {"", ""},
        {std::string(16, 'x'), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ifname);
        ks::platform::CallError error;
        EXPECT_FALSE(ks::platform::ReadWirelessLink(c.ifname, &error).has_value());
        EXPECT_EQ(error.call, c.failedCall);
        EXPECT_EQ(error.error != 0, !c.failedCall.empty());
    }
}

}  // namespace
