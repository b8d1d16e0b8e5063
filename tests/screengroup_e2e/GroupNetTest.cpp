// The group network's address prefix: KS_GROUPNET_PREFIX picks it, so that
// two runs on one machine use networks of their own.
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <string>

#include <gtest/gtest.h>

#include "tests/screengroup_e2e/E2eRig.h"
#include "tests/support/GroupNet.h"
#include "tests/support/LoopbackClient.h"
#include "tests/support/TestSupport.h"

namespace {

// A prefix setting is followed from text to working addresses: the parser is checked on its own,
// then a two-node net is built under a chosen prefix and a connection made across it, and last a
// malformed prefix must stop the net from coming up. The nets take the prefix from the
// environment, so each test sets it before building one.
TEST(GroupNetPrefix, TakesThreeDottedOctetsOnly)
{
    // Unset and empty both give the default, while a malformed value gives an empty string:
    // "0.0.0" passes, but "10.078.0" fails for its leading zero and "10.256.0" for exceeding 255.
    const struct {
        const char* value;
        const char* prefix;
    } cases[] = {
        {nullptr, "10.78.0"},   {"", "10.78.0"},       {"10.79.3", "10.79.3"},  {"192.168.255", "192.168.255"},
        {"0.0.0", "0.0.0"},     {"10.78", ""},         {"10.78.0.1", ""},       {"10.78.", ""},
        {".10.78", ""},         {"10..78", ""},        {"10.256.0", ""},        {"10.078.0", ""},
        {"10.78.a", ""},        {"10.78.-1", ""},      {"10.78.+1", ""},        {" 10.78.0", ""},
        {"10.78.0 ", ""},       {"1000.78.0", ""},     {"10.78.0/24", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(kstest::GroupNetPrefix(c.value), c.prefix) << (c.value ? c.value : "(unset)");
}

// The nodes' adapters carry addresses under the prefix asked for, and one
// node reaches another there.
TEST(GroupNet, NodesUseThePrefixFromTheEnvironment)
{
    kstest::ScopedEnv prefix("KS_GROUPNET_PREFIX", "10.79.3");
    kstest::GroupNet net(2);
    SKIP_WITHOUT_NET(net);
    EXPECT_EQ(net.Address(0), "10.79.3.10");
    EXPECT_EQ(net.Address(1), "10.79.3.11");

    std::string found;
    net.Within(1, [&] {
        ifaddrs* list = nullptr;
        if (getifaddrs(&list) != 0)
            return;
        // An interface has one entry per address, and ifa_addr may be null, so that is tested
        // before the family.
        for (ifaddrs* a = list; a; a = a->ifa_next)
            if (a->ifa_addr && a->ifa_addr->sa_family == AF_INET && net.Adapter(1) == a->ifa_name) {
                char text[INET_ADDRSTRLEN] = {};
                inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr, text, sizeof text);
                found = text;
            }
        freeifaddrs(list);
    });
    EXPECT_EQ(found, "10.79.3.11");

    sge::NodeListener listener(net, 1, net.Address(1));
    ASSERT_NE(listener.port(), 0);
    kstest::LoopbackClient client;
    bool connected = false;
    net.Within(0, [&] { connected = client.Connect(listener.port(), 0, net.Address(1).c_str()); });
    ASSERT_TRUE(connected);
    // The kernel can complete a connect before the listener accepts it, so the count is polled.
    EXPECT_TRUE(kstest::WaitUntil([&] { return listener.Accepted() == 1; }, std::chrono::seconds(60)));
}

TEST(GroupNet, BadPrefixLeavesTheNetworkUnmade)
{
    kstest::ScopedEnv prefix("KS_GROUPNET_PREFIX", "10.78.0.1");
    kstest::GroupNet net(2);
    EXPECT_FALSE(net.ready());
    // The reason must name the variable, since a net can also be unready for other causes.
    EXPECT_NE(net.why().find("KS_GROUPNET_PREFIX"), std::string::npos) << net.why();
}

}  // namespace
