// A viewer of a group video server is its link, not its address, and a
// reader that pauses or a narrow link is no lost link. Receivers of this
// build, each in a namespace of its own:
// - a second viewer from a viewing member's address (a second program of
//   that machine) never cuts the member's view: it is served for a re-dial's
//   room and then let go;
// - a member whose link went silent and came back dials again, and keeps
//   its view when another receiver at its address leaves the group with a
//   paused viewer still open;
// - a second connection from the host's address to a sharer's server,
//   served and then closed, ends no view and not the share;
// - the host stopped 20 s (its process, its link up) while a moving desktop
//   is shared to the group: the share goes on, and the sharer's next picture
//   reaches every screen once the host runs again;
// - a member behind a link narrower than the broadcast, near or far, shows
//   the host's present, fewer pictures of it, and the other member is not
//   held back.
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
#include "tests/support/LoopbackClient.h"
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

// What the receiver's group video server said of its viewers.
std::string ServerLines(sge::Receiver& r)
{
    std::string lines;
    for (const std::string& line : sge::EventLog(r))
        if (line.find("group video viewer") != std::string::npos)
            lines += line + "\n";
    return lines;
}

// The host broadcasts to member 1; a second receiver at the member's address
// (one NAT, one machine: a scripted member here) holds a viewer of its own,
// paused (its window shut long since, its kernel answering the probes).
// Member 1's link goes silent 4 s and comes back, its viewer dials again,
// and the second receiver leaves the group, its paused connection open a
// while longer: the address is over its count, and what the host lets go is
// not the member's re-dial. The member's view goes on, showing every new
// picture.
TEST_F(ViewerLink, AMembersRedialKeepsItsPlaceWhenAnotherReceiverAtItsAddressLeaves)
{
    START_GROUP(2);
    int value = 1;
    const auto desktop = JoinShowing(0, value, 1);
    ASSERT_FALSE(HasFailure());
    auto other = std::make_unique<sge::CommandPeer>(*net, 1, at(0).address,
                                                    static_cast<unsigned short>(std::stoi(ids[0].port)));
    ASSERT_TRUE(sge::JoinScriptedMember(at(0), *other, "sge-beside", net->Address(1)));
    ASSERT_EQ(Answer(at(0), "broadcast"), "true") << Transcripts();
    const std::string view = "1 " + ids[0].session + ":g";
    ASSERT_TRUE(AnswerBecomes(at(1), "views", view)) << Transcripts();
    ASSERT_TRUE(Show({1}, value, Clock::now(), "the broadcast"));

    // The second receiver's viewer, which stopped reading: a window of a
    // few kilobytes, shut at once and then probed by the host's kernel at
    // intervals that double, some 25 s apart after 25 s, so that the outage
    // below leaves at most one probe unanswered: a link that answers.
    kstest::LoopbackClient paused;
    bool connected = false;
    net->Within(1, [&] { connected = paused.Connect(kGroupVideoFirstPort, 4096, at(0).address.c_str()); });
    ASSERT_TRUE(connected);
    std::this_thread::sleep_for(27s);

    const int redials = sge::LogLines(at(1), " goes on over a new connection");
    ASSERT_TRUE(net->BreakLink(1, kstest::GroupNet::Break::Silent));
    std::this_thread::sleep_for(4s);
    ASSERT_TRUE(net->RestoreLink(1, kstest::GroupNet::Break::Silent));
    const auto back = Clock::now();
    ASSERT_TRUE(kstest::WaitUntil([&] { return sge::LogLines(at(1), " goes on over a new connection") > redials; },
                                  20s))
        << "the member's viewer did not dial again\n" << Transcripts();
    Measured("the member's viewer dialled again after the link came back", back);
    other.reset();
    const auto left = Clock::now();
    // Past the host's grace for an address over its count, and some more.
    for (int round = 0; round < 4; ++round) {
        std::this_thread::sleep_for(2s);
        const auto painted = Clock::now();
        desktop->ShowCounter(++value);
        std::vector<double> took;
        ASSERT_TRUE(Show({1}, value, painted, "a new picture after the other receiver left, round " +
                                                  std::to_string(round + 1), &took))
            << ServerLines(at(0));
        EXPECT_LE(took[0], 5.0) << "the member shows the new picture " << took[0] << " s late";
        EXPECT_EQ(Answer(at(1), "views"), view);
    }
    Measured("watched after the other receiver left", left);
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

// The host broadcasts a moving desktop to members 1 and 2 with a ticker
// (10 a second) on it; member 2's link carries less than the stream: 1 Mbit/s
// under the picture moving 10 times a second, then 2 Mbit/s under it moving
// 30 times a second, near and 250 ms away each way (a home link over a
// VPN). Member 2 shows the host's present, fewer pictures of it, not the
// tens of seconds a queue of the stream would hold: at 2 Mbit/s about a
// second late at the median and 2 s at the 90th percentile; at 1 Mbit/s
// and over the far link a change can wait for a key frame and its crossing
// (seen at 1 Mbit/s: 0.8 to 1.8 s at the median, 1.2 to 3.4 s at the 90th,
// 1.4 to 4.5 s at worst; far: 1.2 to 3.0 s, 2.0 to 5.5 s, 2.9 to 6.4 s
// beyond its delay). Member 1 on its full link shows every change within a
// second and a half all along. Read by the age of what the link has not
// acknowledged yet, the far row was 3.7 s late at the median, 8.6 s at the
// 90th, its round trip counted as lateness. The bounds are what a person
// would call broken, with margin for a busy machine.
TEST_F(ViewerLink, AMemberBehindANarrowLinkShowsThePresentAndHoldsNobodyBack)
{
    const struct {
        long bytesPerSecond;
        std::chrono::milliseconds oneWay;
        std::chrono::milliseconds motion;  // between two pictures of the video
        double median, high, worst;        // seconds of lateness beyond the delay
    } rows[] = {{125000, 0ms, 100ms, 3.5, 4.5, 6.5}, {250000, 0ms, 33ms, 1.2, 2.2, 3.5},
                {250000, 250ms, 33ms, 3.5, 6.0, 7.0}};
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
        const std::string link = std::to_string(row.bytesPerSecond * 8 / 1000000.0).substr(0, 3) + " Mbit/s, " +
                                 std::to_string(row.oneWay.count()) + " ms each way";
        SCOPED_TRACE("behind " + link);
        ASSERT_TRUE(this->link->Set(row.bytesPerSecond, row.oneWay));
        desktop->SetMotion(row.motion);
        // The stream's rate, as a viewer on a wide link gets it: a second
        // viewer of member 1's address, measured within the host's grace for
        // an address over its count.
        {
            sge::StreamProbe wide(*net, 1, net->Address(0), kGroupVideoFirstPort);
            ASSERT_TRUE(kstest::WaitUntil([&] { return wide.Bytes() > 0; }, 30s));
            const size_t from = wide.Bytes();
            std::this_thread::sleep_for(1500ms);
            const double mbits = static_cast<double>(wide.Bytes() - from) * 8 / 1.5 / 1e6;
            char text[32];
            std::snprintf(text, sizeof text, "%.1f", mbits);
            std::cout << "[ measured ] the broadcast's stream: " << text << " Mbit/s over a link of " << link
                      << std::endl;
            RecordProperty("the broadcast's stream over " + link + ", Mbit/s", text);
        }
        // Long enough for a queue of the stream to build up behind the link,
        // then what a person sees over 12 s.
        sge::ScreenWatch nearWatch(at(1).screen), narrowWatch(at(2).screen);
        sge::Ticker ticker([&](int v) { desktop->ShowCounter(v); }, value + 1, 100ms);
        std::this_thread::sleep_for(3s);
        const int first = ticker.Last() + 1;
        std::this_thread::sleep_for(12s);
        const int last = ticker.Last();
        // The last values on their way, a change late by the bound at most.
        std::this_thread::sleep_for(row.oneWay + 3500ms);
        ticker.Stop();
        value = ticker.Last();
        nearWatch.Stop();
        narrowWatch.Stop();
        const sge::LateBy nearLate = sge::MeasuredLateness(
            "member 1 (a full link) beside " + link + ": a change shown late by",
            sge::Lateness(ticker, nearWatch.Changes(), first, last, Clock::now()));
        EXPECT_LE(nearLate.worst, 1.5) << "the member on a full link shows a change " << nearLate.worst << " s late";
        const auto narrowSeen = narrowWatch.Changes();
        const sge::LateBy late = sge::MeasuredLateness("member 2 behind " + link + ": a change shown late by",
                                                       sge::Lateness(ticker, narrowSeen, first, last, Clock::now()));
        const int shown = sge::ValuesShown(narrowSeen, first, last);
        std::cout << "[ measured ] member 2 behind " << link << " showed " << shown << " of " << last - first + 1
                  << " pictures" << std::endl;
        const double delay = std::chrono::duration<double>(row.oneWay).count();
        EXPECT_LE(late.median, delay + row.median) << "the member behind " << link << " at the median";
        EXPECT_LE(late.high, delay + row.high) << "the member behind " << link << " at the 90th percentile";
        EXPECT_LE(late.worst, delay + row.worst) << "the member behind " << link << " at worst";
        EXPECT_EQ(sge::OlderThanShown(narrowSeen), 0) << "the member behind " << link << " showed the past";
        EXPECT_EQ(Answer(at(1), "views"), view);
        EXPECT_EQ(Answer(at(2), "views"), view);
    }
}

}  // namespace
