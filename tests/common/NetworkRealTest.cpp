// AppState over the machine's real adapters, in a network namespace of our own
// with a veth pair: the first wired adapter becomes current, an address change
// is reported, and losing the carrier reports the empty record.
#include <net/if.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/AppState.h"
#include "tests/support/TestSupport.h"

namespace {

TEST(NetworkRealTest, FollowsTheAdaptersOfARealNamespace)
{
    KS_RUN_IN_NETNS(addr, {
        std::mutex m;
        std::vector<NetworkInfo> seen;
        AppState::GetInstance()->RegisterNetInfoCallback([&](NetworkInfo info) {
            std::lock_guard<std::mutex> l(m);
            seen.push_back(info);
        });
        auto last = [&] {
            std::lock_guard<std::mutex> l(m);
            return seen.empty() ? NetworkInfo() : seen.back();
        };
        // Both ends are wired; the one listed first (lower interface index) is current.
        const bool localFirst = if_nametoindex(addr.ifname.c_str()) < if_nametoindex(addr.peerIfname.c_str());
        const std::string ifname = localFirst ? addr.ifname : addr.peerIfname;
        const std::string ip = localFirst ? addr.local : addr.peer;
        EXPECT_TRUE(kstest::WaitUntil([&] { return last().ip == ip; })) << last().ip;
        EXPECT_EQ(AppState::GetInstance()->GetNetworkInfo().adapterName, ifname);
        EXPECT_EQ(last().type, kNetworkWired);

        EXPECT_EQ(std::system(("ip addr flush dev " + ifname + " && ip addr add 10.77.0.5/24 dev " + ifname).c_str()),
                  0);
        EXPECT_TRUE(kstest::WaitUntil([&] { return last().ip == "10.77.0.5"; })) << last().ip;

        // Down on one end drops the carrier of both: no connected adapter is left.
        EXPECT_EQ(std::system(("ip link set " + ifname + " down").c_str()), 0);
        EXPECT_TRUE(kstest::WaitUntil([&] { return last().type == kNetworkNone; })) << last().ip;
        EXPECT_EQ(AppState::GetInstance()->GetNetworkInfo().ip, "");
        return ::testing::Test::HasFailure() ? 1 : 0;
    });
}

}  // namespace
