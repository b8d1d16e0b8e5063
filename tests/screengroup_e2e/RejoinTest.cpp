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

class GroupRejoin : public sge::Room {
protected:
    GroupRejoin() : Room(KS_GROUP_RECEIVER) {}
};

TEST_F(GroupRejoin, AMemberWhoseCommandConnectionIsResetShowsTheBroadcastAgainEachTime)
{
    START_GROUP(3);
    Receiver& host = at(0);
    Receiver& member = at(1);
    Receiver& watcher = at(2);
    int value = 1;
    const auto painter = JoinShowing(0, value, 2);
    ASSERT_FALSE(HasFailure());
    ASSERT_EQ(Answer(host, "broadcast"), "true") << Transcripts();
    const std::string view = "1 " + ids[0].session + ":g";
    ASSERT_TRUE(AnswerBecomes(member, "views", view)) << Transcripts();
    ASSERT_TRUE(AnswerBecomes(watcher, "views", view)) << Transcripts();
    ASSERT_TRUE(Shows(1, value));
    ASSERT_TRUE(Shows(2, value));
    const std::string status = Answer(host, "status");

    for (int attempt = 1; attempt <= 5; ++attempt) {
        SCOPED_TRACE("reset " + std::to_string(attempt));
        ASSERT_TRUE(ResetConnections(*net, 1, host.address, ids[0].port));
        const auto reset = std::chrono::steady_clock::now();
        std::string where;
        ASSERT_TRUE(member.peer->Expect("reconnect", &where)) << Transcripts();
        std::string joined;
        ASSERT_TRUE(member.peer->Ask("join " + where + " 000000", &joined)) << Transcripts();
        ASSERT_EQ(joined, "true");
        ASSERT_TRUE(member.peer->Expect("connected")) << Transcripts();
        painter->ShowCounter(++value);
        EXPECT_TRUE(AnswerBecomes(member, "views", view)) << Transcripts();
        EXPECT_TRUE(Shows(1, value));
        sge::Measured("the broadcast's new picture on the member after its command connection was reset", reset);
        EXPECT_TRUE(Shows(2, value));
        EXPECT_EQ(Answer(watcher, "views"), view);
        EXPECT_TRUE(AnswerBecomes(host, "status", status)) << "the host no longer counts both members\n"
                                                           << Transcripts();
    }
    // Nothing the old connections left behind ends the last view a moment
    // later.
    std::this_thread::sleep_for(2s);
    EXPECT_EQ(Answer(member, "views"), view);
    painter->ShowCounter(++value);
    EXPECT_TRUE(Shows(1, value));
    EXPECT_TRUE(Shows(2, value));
}

}  // namespace
