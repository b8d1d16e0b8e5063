// A viewer of a group video server is its link, not its address, and a
// reader that pauses or a narrow link is no lost link. Receivers of this
// build, each in a namespace of its own:
// - a second viewer from a viewing member's address (a second program of
//   that machine) never cuts the member's view: it is served for a re-dial's
//   room and then let go;
// - a second connection from the host's address to a sharer's server,
//   served and then closed, ends no view and not the share;
// - the host stopped 20 s (its process, its link up) while a moving desktop
//   is shared to the group: the share goes on, and the sharer's next picture
//   reaches every screen once the host runs again;
// - a member behind a link narrower than the broadcast shows the host's
//   present, fewer pictures of it, and the other member is not held back.
// The seconds each took are printed; only a lateness a person would call
// broken is asserted, with margin.
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <mutex>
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
using sge::Answer;
using sge::AnswerBecomes;
using sge::Measured;

using Clock = std::chrono::steady_clock;

using sge::MovingDesktop;

// Receivers of this build in nodes 0..n-1 of a group network, node 0
// hosting; node `narrow`, when there is one, behind a link of
// `narrowBytesPerSecond`.
class ViewerLink : public sge::Room {
protected:
    ViewerLink() : Room(KS_GROUP_RECEIVER) {}

    void StartGroup(int nodes, int narrow = -1, long narrowBytesPerSecond = 0)
    {
        if (narrow >= 0)
            StartGroupBehind(nodes, narrow, narrowBytesPerSecond);
        else
            Room::StartGroup(nodes);
    }
    std::unique_ptr<MovingDesktop> JoinShowing(int painted, int value, int members)
    {
        return JoinMoving(painted, value, members);
    }
};

// The host broadcasts to member 1; a second viewer connects from the
// member's address (a second program of that machine), which holds one
// receiver the host knows of. It is served for the room a re-dial may
// need and then let go, the newer of the two: the member's view stays all
// along and shows every new picture, before, during and after.
TEST_F(ViewerLink, ASecondViewerFromAMembersAddressNeverCutsItsView)
{
    START_GROUP(2);
    int value = 1;
    const auto desktop = JoinShowing(0, value, 1);
    ASSERT_FALSE(HasFailure());
    ASSERT_EQ(Answer(at(0), "broadcast"), "true") << Transcripts();
    const std::string view = "1 " + ids[0].session + ":g";
    ASSERT_TRUE(AnswerBecomes(at(1), "views", view)) << Transcripts();
    ASSERT_TRUE(Show({1}, value, Clock::now(), "the broadcast"));

    auto second = std::make_unique<sge::StreamProbe>(*net, 1, net->Address(0), kGroupVideoFirstPort);
    ASSERT_TRUE(kstest::WaitUntil([&] { return second->Bytes() > 0 || second->Ended(); }, 30s));
    for (int round = 0; round < 3; ++round) {
        const auto painted = Clock::now();
        desktop->ShowCounter(++value);
        EXPECT_TRUE(Show({1}, value, painted, "a new picture beside a second viewer of the member's address"));
        EXPECT_EQ(Answer(at(1), "views"), view);
    }
    EXPECT_TRUE(kstest::WaitUntil([&] { return second->Ended(); }, 30s))
        << "a second program of a member's machine keeps a stream of its own";

    second.reset();
    const auto left = Clock::now();
    desktop->ShowCounter(++value);
    EXPECT_TRUE(Show({1}, value, left, "a new picture after the second viewer went"));
    EXPECT_EQ(Answer(at(1), "views"), view);
    EXPECT_EQ(Answer(at(0), "broadcast"), "true");
}

// A member shares its screen to the group (host 0, sharer 1, other member
// 2); a second connection from the host's address reaches the sharer's
// group video server, is served and then closes: no view ends, the share
// goes on, and the sharer's pictures reach the host and the other member
// all along.
TEST_F(ViewerLink, ASecondConnectionFromTheHostsAddressToASharerEndsNothing)
{
    START_GROUP(3);
    int value = 1;
    std::string view, status;
    const auto desktop = ShareToTheGroup(value, &view, &status);
    ASSERT_FALSE(HasFailure());

    auto second = std::make_unique<sge::StreamProbe>(*net, 0, net->Address(1), kGroupVideoFirstPort);
    ASSERT_TRUE(kstest::WaitUntil([&] { return second->Bytes() > 0 || second->Ended(); }, 30s));
    ASSERT_FALSE(second->Ended()) << "the second connection was refused\n" << Transcripts();
    auto painted = Clock::now();
    desktop->ShowCounter(++value);
    EXPECT_TRUE(Show({0, 2}, value, painted, "the share's new picture beside a second connection of the host's"));
    second.reset();
    painted = Clock::now();
    desktop->ShowCounter(++value);
    EXPECT_TRUE(Show({0, 2}, value, painted, "the share's new picture after that connection closed"));
    // Later still: an end read from the closed connection would have come.
    std::this_thread::sleep_for(3s);
    ShareGoesOn(*desktop, view, status, &value);
}

// A member shares a moving desktop to the group (host 0, sharer 1, other
// member 2) and the host's process stops for 20 s, its link up: its reader
// of the sharer's stream pauses with its window shut. Nothing ends; once
// the host runs again the sharer's next picture reaches the host and the
// other member.
TEST_F(ViewerLink, AShareGoesOnWhileTheHostIsStopped20s)
{
    START_GROUP(3);
    int value = 1;
    std::string view, status;
    const auto desktop = ShareToTheGroup(value, &view, &status);
    ASSERT_FALSE(HasFailure());

    at(0).peer->Signal(SIGSTOP);
    std::this_thread::sleep_for(20s);
    at(0).peer->Signal(SIGCONT);
    const auto running = Clock::now();
    desktop->ShowCounter(++value);
    EXPECT_TRUE(Show({0, 2}, value, running, "the share's new picture after the host stopped 20 s"));
    ShareGoesOn(*desktop, view, status, &value);
}

// The host broadcasts a moving desktop to members 1 and 2; member 2's link
// carries less than the stream: 1 Mbit/s under the picture moving 10 times
// a second, then 2 Mbit/s under it moving 30 times a second. Every change on
// the host reaches member 2 within seconds, not the tens of seconds a
// queue of the stream would hold, and member 1 on its full link within
// half a second all along. The bounds leave margin for a busy machine.
TEST_F(ViewerLink, AMemberBehindANarrowLinkShowsThePresentAndHoldsNobodyBack)
{
    // A change painted just after the narrow member dropped to a key frame
    // waits for that key frame (asked for no sooner than 2 s after the last
    // one, and only once the link carried that one) and for its crossing: at
    // 1 Mbit/s 0.2 to 2.7 s in most rounds, 3.7 to 5.1 s in some. A queue of
    // the stream behind the link made it 13 to 37 s.
    const struct {
        long bytesPerSecond;
        std::chrono::milliseconds motion;  // between two pictures of the video
        double lateBound;                  // seconds
    } rows[] = {{125000, 100ms, 6.5}, {250000, 33ms, 3.5}};
    START_GROUP(3, 2, rows[0].bytesPerSecond);
    int value = 1;
    const auto desktop = JoinShowing(0, value, 2);
    ASSERT_FALSE(HasFailure());
    ASSERT_EQ(Answer(at(0), "broadcast"), "true") << Transcripts();
    const std::string view = "1 " + ids[0].session + ":g";
    ASSERT_TRUE(AnswerBecomes(at(1), "views", view)) << Transcripts();
    ASSERT_TRUE(AnswerBecomes(at(2), "views", view)) << Transcripts();
    ASSERT_TRUE(Show({1, 2}, value, Clock::now(), "the broadcast"));

    for (const auto& row : rows) {
        const std::string link = std::to_string(row.bytesPerSecond * 8 / 1000000.0).substr(0, 3) + " Mbit/s";
        SCOPED_TRACE("behind " + link);
        ASSERT_TRUE(this->link->Set(row.bytesPerSecond, 0ms));
        desktop->SetMotion(row.motion);
        // The stream's rate, as a viewer on a wide link gets it.
        {
            sge::StreamProbe wide(*net, 1, net->Address(0), kGroupVideoFirstPort);
            ASSERT_TRUE(kstest::WaitUntil([&] { return wide.Bytes() > 0; }, 30s));
            const size_t from = wide.Bytes();
            std::this_thread::sleep_for(3s);
            const double mbits = static_cast<double>(wide.Bytes() - from) * 8 / 3 / 1e6;
            char text[32];
            std::snprintf(text, sizeof text, "%.1f", mbits);
            std::cout << "[ measured ] the broadcast's stream: " << text << " Mbit/s over a link of " << link
                      << std::endl;
            RecordProperty("the broadcast's stream over " + link + ", Mbit/s", text);
        }
        // Long enough for a queue of the stream to build up behind the link.
        for (int round = 1; round <= 5; ++round) {
            std::this_thread::sleep_for(3s);
            const auto painted = Clock::now();
            desktop->ShowCounter(++value);
            std::vector<double> took;
            EXPECT_TRUE(Show({1, 2}, value, painted,
                             "a change on the host behind " + link + ", round " + std::to_string(round), &took));
            EXPECT_LE(took[0], 1.5) << "the member on a full link shows the change " << took[0] << " s late";
            EXPECT_LE(took[1], row.lateBound)
                << "the member behind " << link << " shows the change " << took[1] << " s late";
        }
        EXPECT_EQ(Answer(at(1), "views"), view);
        EXPECT_EQ(Answer(at(2), "views"), view);
    }
}

}  // namespace
