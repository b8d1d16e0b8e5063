// A member's command connection to its host reset, as a NAT or an access
// point that drops a flow resets it (an RST both ways), while the host
// broadcasts to it and to another member: receivers of this build, each in a
// namespace of its own. The member rejoins at once, as its connect page does
// on the loss, and shows the broadcast again, time after time; the other
// member shows it throughout. The seconds each rejoin took are printed; they
// are not asserted.
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/screengroup_e2e/E2eRig.h"
#include "tests/support/GroupNet.h"
#include "tests/support/Processes.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace std::chrono_literals;
using sge::Answer;
using sge::AnswerBecomes;
using sge::Identity;
using sge::Ready;
using sge::Receiver;

// Resets, from inside the node, its TCP connections to ip:port (both ends
// get an RST, as when a middlebox drops the flow). True when `ss` ran.
bool ResetConnections(kstest::GroupNet& net, int node, const std::string& ip, const std::string& port)
{
    int code = -1;
    net.Within(node, [&] {
        kstest::ChildProcess ss({"ss", "-K", "dst", ip, "dport", "=", port});
        code = ss.started() ? ss.Wait() : -1;
    });
    return code == 0;
}

TEST(GroupRejoin, AMemberWhoseCommandConnectionIsResetShowsTheBroadcastAgainEachTime)
{
    kstest::GroupNet net(3);
    SKIP_WITHOUT_NET(net);
    std::vector<std::unique_ptr<Receiver>> receivers;
    std::vector<Identity> ids;
    for (int node = 0; node < 3; ++node) {
        receivers.push_back(std::make_unique<Receiver>(net, node, KS_GROUP_RECEIVER));
        Receiver& r = *receivers.back();
        ASSERT_TRUE(r.ready()) << r.why();
        // Named as receivers of three machines are.
        ASSERT_TRUE(r.peer->Ask("rename room-" + std::to_string(node)));
        Identity id;
        ASSERT_TRUE(Ready(r, &id)) << r.peer->Transcript();
        ids.push_back(id);
    }
    Receiver& host = *receivers[0];
    Receiver& member = *receivers[1];
    Receiver& watcher = *receivers[2];
    const auto transcripts = [&] {
        return host.peer->Transcript() + member.peer->Transcript() + watcher.peer->Transcript();
    };
    const auto shows = [&](Receiver& r, int value) -> ::testing::AssertionResult {
        const auto reader = r.screen.Reader();
        int seen = -1;
        if (kstest::WaitUntil([&] { return (seen = reader->ReadCounter()) == value; }, 60s))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "shows " << seen << ", not " << value << "\n" << transcripts();
    };
    int value = 1;
    const auto painter = host.screen.Painter();
    ASSERT_TRUE(painter->ok());
    painter->ShowCounter(value);
    ASSERT_TRUE(host.peer->Ask("host"));
    ASSERT_TRUE(sge::JoinAt(host, ids[0].port, member, ids[1].persistent));
    ASSERT_TRUE(sge::JoinAt(host, ids[0].port, watcher, ids[2].persistent));
    ASSERT_EQ(Answer(host, "broadcast"), "true") << transcripts();
    const std::string view = "1 " + ids[0].session + ":g";
    ASSERT_TRUE(AnswerBecomes(member, "views", view)) << transcripts();
    ASSERT_TRUE(AnswerBecomes(watcher, "views", view)) << transcripts();
    ASSERT_TRUE(shows(member, value));
    ASSERT_TRUE(shows(watcher, value));
    const std::string status = Answer(host, "status");

    for (int attempt = 1; attempt <= 5; ++attempt) {
        SCOPED_TRACE("reset " + std::to_string(attempt));
        ASSERT_TRUE(ResetConnections(net, 1, host.address, ids[0].port));
        const auto reset = std::chrono::steady_clock::now();
        std::string where;
        ASSERT_TRUE(member.peer->Expect("reconnect", &where)) << transcripts();
        std::string joined;
        ASSERT_TRUE(member.peer->Ask("join " + where + " 000000", &joined)) << transcripts();
        ASSERT_EQ(joined, "true");
        ASSERT_TRUE(member.peer->Expect("connected")) << transcripts();
        painter->ShowCounter(++value);
        EXPECT_TRUE(AnswerBecomes(member, "views", view)) << transcripts();
        EXPECT_TRUE(shows(member, value));
        sge::Measured("the broadcast's new picture on the member after its command connection was reset", reset);
        EXPECT_TRUE(shows(watcher, value));
        EXPECT_EQ(Answer(watcher, "views"), view);
        EXPECT_TRUE(AnswerBecomes(host, "status", status)) << "the host no longer counts both members\n"
                                                           << transcripts();
    }
    // Nothing the old connections left behind ends the last view a moment
    // later.
    std::this_thread::sleep_for(2s);
    EXPECT_EQ(Answer(member, "views"), view);
    painter->ShowCounter(++value);
    EXPECT_TRUE(shows(member, value));
    EXPECT_TRUE(shows(watcher, value));
}

}  // namespace
