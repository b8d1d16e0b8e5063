// The host's relay of a share to the group, as a member that dials a relay
// again finds it: each relay takes a port of its own after the last one's,
// so where a share that ended was served, nothing listens any more, rather
// than the next share.
#include <memory>

#include <gtest/gtest.h>

#include "screengroup/ScreenGroupRelay.h"
#include "screengroup/ScreenGroupTcpServer.h"
#include "tests/support/LoopbackClient.h"
#include "tests/support/TestSupport.h"

namespace {

TEST(ScreenGroupRelayTest, TheNextShareIsNotServedWhereTheLastOneWas)
{
    KS_RUN_IN_NETNS(addr, {
        (void)addr;
        unsigned short ended = 0;
        // More shares than there are ports: the ports wrap round.
        for (int i = 0; i < kGroupVideoPortCount + 2; ++i) {
            auto relay = std::make_unique<screengroup::ScreenGroupRelay>([] {});
            const unsigned short port = relay->Port();
            KS_NETNS_REQUIRE(port != 0);
            EXPECT_NE(port, ended) << "share " << i << " is served where the one before it was";
            relay.reset();
            kstest::LoopbackClient dialler;
            EXPECT_FALSE(dialler.Connect(port)) << "the port of a share that ended still takes connections";
            ended = port;
        }
        return 0;
    });
}

}  // namespace
