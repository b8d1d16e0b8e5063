// Links that break as a meeting room's do: a radio drop (the link stays up
// and every frame is dropped: the node's bridge port stops forwarding) or a
// cable pulled (its adapter goes down), for a moment or for long, while
// receivers of this build, each in a namespace of its own, share and view.
// - A short outage (a Wi-Fi hiccup of 2.5 to 5 s) of a sharer, of a member
//   that views a share, or of a host that broadcasts ends nothing: every
//   view stays, and a new picture painted once the link is back reaches
//   every screen. After a silent link the viewer across it got its stream
//   back over a new connection (TCP's own retransmissions, backed off,
//   would bring it only later; a server whose own adapter was down tried
//   to send all along, failing at once, and so resends as soon as it is up
//   again), and a viewer whose own link stayed up did not dial again while
//   its server's source was silent.
// - A long outage ends what it must, on every side: the sharer's share ends
//   for everyone, the sharer included (its group video server closed and
//   its remote control gone once its link is back); a member's view of a
//   broadcast ends, and shows the running broadcast again by itself once the
//   link is back.
// - A member that joins while the host broadcasts shows the broadcast.
// The seconds each took are printed; they are not asserted.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "screengroup/ScreenGroupTcpServer.h"
#include "tests/screengroup_e2e/E2eRig.h"
#include "tests/support/GroupNet.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace std::chrono_literals;
using kstest::GroupNet;
using sge::Answer;
using sge::Measured;
using sge::Refused;
using sge::AnswerBecomes;
using sge::Receiver;

using Clock = std::chrono::steady_clock;


const char* HowText(GroupNet::Break how) { return how == GroupNet::Break::Silent ? "silent" : "down"; }

// How many times a group video stream of the receiver went on over a new
// connection it dialled, as its event log tells.
int NewConnections(Receiver& r) { return sge::LogLines(r, " goes on over a new connection ("); }


// Receivers of this build in nodes 0..n-1 of a group network, node 0
// hosting.
class Outage : public sge::Room {
protected:
    Outage() : Room(KS_GROUP_RECEIVER) {}

    // Waits (bounded) until every receiver's command connections have heard
    // their peers since the last outage: the next outage is then one of its
    // own, not a continuation of this one while TCP's retransmissions are
    // backed off (outages a moment apart add up for a connection that got
    // no segment through between them).
    ::testing::AssertionResult CommandLinksBack()
    {
        const auto port = static_cast<unsigned short>(std::stoi(ids[0].port));
        for (size_t i = 0; i < receivers.size(); ++i) {
            Receiver& r = *receivers[i];
            if (!kstest::WaitUntil([&] { return sge::CommandLinksQuiet(r, port); }, 60s))
                return ::testing::AssertionFailure() << "node " << i << "'s command connection is still not back";
        }
        return ::testing::AssertionSuccess();
    }
};

// A member shares its screen to the group (host 0, sharer 1, other member
// 2). Its link, then the other member's, goes silent or down for a few
// seconds: no view ends anywhere, and the sharer's next picture reaches the
// host and the other member. The viewer across a silent link (the host's
// of the sharer, the member's of the host's relay) dialled again; the one
// whose link stayed up did not.
TEST_F(Outage, AShareToTheGroupRidesOutShortOutagesOfTheSharerAndOfAViewer)
{
    START_GROUP(3);
    int value = 1;
    const auto painter = JoinShowing(1, value, 2);
    ASSERT_FALSE(HasFailure());
    const std::string view = "1 " + ids[1].persistent + ":g";
    ASSERT_TRUE(at(0).peer->Ask("invite-group " + ids[1].persistent));
    ASSERT_TRUE(AnswerBecomes(at(0), "views", view)) << Transcripts();
    ASSERT_TRUE(AnswerBecomes(at(2), "views", view)) << Transcripts();
    ASSERT_TRUE(Shows(0, value));
    ASSERT_TRUE(Shows(2, value));
    const std::string status = Answer(at(0), "status");

    // An outage is at least 2.5 s: the sharer repeats a still picture once a
    // second, so the last segment the server sent before it waits for its
    // retransmission until 3 s after it was sent, at the earliest.
    const struct {
        int node;
        GroupNet::Break how;
        std::chrono::milliseconds lasts;
        const char* who;
        int redials;  // the node whose viewer's link broke
        int steady;   // the node whose viewer's own link stayed up
    } rows[] = {
        {1, GroupNet::Break::Silent, 2500ms, "the sharer's", 0, 2},
        {1, GroupNet::Break::Silent, 5000ms, "the sharer's", 0, 2},
        {1, GroupNet::Break::Down, 5000ms, "the sharer's", 0, 2},
        {2, GroupNet::Break::Silent, 2500ms, "a viewing member's", 2, 0},
    };
    for (const auto& row : rows) {
        const std::string what = std::string(row.who) + " link " + HowText(row.how) + " " +
                                 std::to_string(row.lasts.count() / 1000.0).substr(0, 3) + " s";
        SCOPED_TRACE(what);
        const int redialled = NewConnections(at(row.redials));
        const int steady = NewConnections(at(row.steady));
        ASSERT_TRUE(net->BreakLink(row.node, row.how));
        std::this_thread::sleep_for(row.lasts);
        // Nothing ended meanwhile.
        EXPECT_EQ(Answer(at(0), "views"), view);
        EXPECT_EQ(Answer(at(2), "views"), view);
        ASSERT_TRUE(net->RestoreLink(row.node, row.how));
        const auto back = Clock::now();
        painter->ShowCounter(++value);
        EXPECT_TRUE(Shows(0, value));
        EXPECT_TRUE(Shows(2, value));
        Measured("the new picture on every screen after " + what, back);
        if (row.how == GroupNet::Break::Silent) {
            EXPECT_GT(NewConnections(at(row.redials)), redialled)
                << "node " << row.redials << "'s stream did not come back over a new connection";
        }
        EXPECT_EQ(NewConnections(at(row.steady)), steady)
            << "node " << row.steady << " dialled again while its own link stayed up";
        EXPECT_EQ(Answer(at(0), "views"), view);
        EXPECT_EQ(Answer(at(2), "views"), view);
        EXPECT_EQ(Answer(at(0), "status"), status);
        ASSERT_TRUE(CommandLinksBack());
    }
}

// The host broadcasts to member 1. Its link goes silent, then down, for
// 2.5 s: the member's view stays and the host's next picture reaches it,
// after the silence over a connection the member dialled again.
// Silent for 10 s: the member's view ends, and once the link is back the
// member shows the running broadcast again by itself. A member that joins
// now (node 2) is told of the broadcast and shows it.
TEST_F(Outage, ABroadcastRidesOutAShortOutageAndComesBackAfterALongOne)
{
    START_GROUP(3);
    int value = 1;
    const auto painter = JoinShowing(0, value, 1);
    ASSERT_FALSE(HasFailure());
    ASSERT_EQ(Answer(at(0), "broadcast"), "true") << Transcripts();
    const std::string view = "1 " + ids[0].session + ":g";
    ASSERT_TRUE(AnswerBecomes(at(1), "views", view)) << Transcripts();
    ASSERT_TRUE(Shows(1, value));

    for (const GroupNet::Break how : {GroupNet::Break::Silent, GroupNet::Break::Down}) {
        const std::string what = std::string("the host's link ") + HowText(how) + " 2.5 s";
        SCOPED_TRACE(what);
        const int redialled = NewConnections(at(1));
        ASSERT_TRUE(net->BreakLink(0, how));
        std::this_thread::sleep_for(2500ms);
        EXPECT_EQ(Answer(at(1), "views"), view);
        ASSERT_TRUE(net->RestoreLink(0, how));
        const auto back = Clock::now();
        painter->ShowCounter(++value);
        EXPECT_TRUE(Shows(1, value));
        Measured("the broadcast's new picture on the member after " + what, back);
        if (how == GroupNet::Break::Silent) {
            EXPECT_GT(NewConnections(at(1)), redialled) << "the stream did not come back over a new connection";
        }
        EXPECT_EQ(Answer(at(1), "views"), view);
        ASSERT_TRUE(CommandLinksBack());
    }

    // Silent for long: the view ends within the outage and comes back after it.
    ASSERT_TRUE(net->BreakLink(0, GroupNet::Break::Silent));
    const auto lost = Clock::now();
    EXPECT_TRUE(AnswerBecomes(at(1), "views", "0", 9500ms)) << Transcripts();
    Measured("the member's view of the broadcast ends after the host's link went silent", lost);
    std::this_thread::sleep_for(10s - (Clock::now() - lost));
    ASSERT_TRUE(net->RestoreLink(0, GroupNet::Break::Silent));
    const auto back = Clock::now();
    painter->ShowCounter(++value);
    EXPECT_TRUE(AnswerBecomes(at(1), "views", view)) << Transcripts();
    EXPECT_TRUE(Shows(1, value));
    Measured("the broadcast shown again on the member after the host's link silent 10 s", back);
    EXPECT_EQ(Answer(at(0), "status").substr(0, 1), "0") << "the host no longer broadcasts";

    // A member that joins during the broadcast.
    ASSERT_TRUE(Join(2));
    EXPECT_TRUE(AnswerBecomes(at(2), "views", view)) << Transcripts();
    painter->ShowCounter(++value);
    EXPECT_TRUE(Shows(2, value));
    EXPECT_TRUE(Shows(1, value));
}

// A member shares its screen to the group (host 0, sharer 1, other member
// 2) and its link goes silent for 10 s: the host and the other member end
// their views within the outage, and once the link is back the sharer ends
// its share too (its group video server refuses, its capture, sockets and
// remote control are back to what they were before the share), still a
// member. It shares again at the next invitation.
TEST_F(Outage, AShareEndsOnEverySideAfterALongOutageOfTheSharer)
{
    START_GROUP(3);
    int value = 1;
    const auto painter = JoinShowing(1, value, 2);
    ASSERT_FALSE(HasFailure());
    const std::string uuid = ids[1].persistent;
    const std::string view = "1 " + uuid + ":g";
    const std::string sharerIp = net->Address(1);
    // A share shown and ended first: what the programs make on first use
    // and keep (the sharer's capture, a renderer made ahead for the next
    // view) is there before the counts.
    ASSERT_TRUE(at(0).peer->Ask("invite-group " + uuid));
    ASSERT_TRUE(AnswerBecomes(at(2), "views", view)) << Transcripts();
    ASSERT_TRUE(at(0).peer->Ask("stop-group " + uuid));
    ASSERT_TRUE(AnswerBecomes(at(2), "views", "0")) << Transcripts();
    ASSERT_TRUE(kstest::WaitUntil([&] { return Refused(*net, 0, sharerIp, kGroupVideoFirstPort); }, 60s));
    const sge::Usage before = sge::UsageOf(at(1));

    ASSERT_TRUE(at(0).peer->Ask("invite-group " + uuid));
    ASSERT_TRUE(AnswerBecomes(at(0), "views", view)) << Transcripts();
    ASSERT_TRUE(AnswerBecomes(at(2), "views", view)) << Transcripts();
    ASSERT_TRUE(Shows(2, value));
    // Remote control reaches the sharer's share.
    ASSERT_TRUE(kstest::WaitUntil([&] { return sge::UsageOf(at(1)).udpSockets > before.udpSockets; }, 60s))
        << sge::UsageOf(at(1)).Text();

    ASSERT_TRUE(net->BreakLink(1, GroupNet::Break::Silent));
    const auto lost = Clock::now();
    EXPECT_TRUE(AnswerBecomes(at(0), "views", "0", 9500ms)) << Transcripts();
    EXPECT_TRUE(AnswerBecomes(at(2), "views", "0", 9500ms)) << Transcripts();
    Measured("the host's and the other member's views end after the sharer's link went silent", lost);
    std::this_thread::sleep_for(10s - (Clock::now() - lost));
    ASSERT_TRUE(net->RestoreLink(1, GroupNet::Break::Silent));
    const auto back = Clock::now();
    EXPECT_TRUE(kstest::WaitUntil([&] { return Refused(*net, 0, sharerIp, kGroupVideoFirstPort); }, 60s))
        << "the sharer still serves its screen\n" << Transcripts();
    EXPECT_TRUE(sge::BackTo(at(1), before)) << Transcripts();
    Measured("the sharer ends its share after its link silent 10 s came back", back);
    EXPECT_EQ(Answer(at(0), "status"), "3 2 0") << Transcripts();

    ASSERT_TRUE(at(0).peer->Ask("invite-group " + uuid));
    EXPECT_TRUE(AnswerBecomes(at(0), "views", view)) << Transcripts();
    EXPECT_TRUE(AnswerBecomes(at(2), "views", view)) << Transcripts();
    painter->ShowCounter(++value);
    EXPECT_TRUE(Shows(0, value));
    EXPECT_TRUE(Shows(2, value));
}

}  // namespace
