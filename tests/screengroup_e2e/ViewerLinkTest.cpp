// A viewer of a group video server is its link, not its address, and a
// reader that pauses or a narrow link is no lost link. Receivers of this
// build, each in a namespace of its own:
// - a second viewer from a viewing member's address (a second program of
//   that machine, a receiver behind the same NAT) is served beside the
//   member's view, and both keep their pictures;
// - a second connection from the host's address to a sharer's server,
//   served and then closed, ends no view and not the share;
// - the host stopped 20 s (its process, its link up) while a moving desktop
//   is shared to the group: the share goes on, and the sharer's next picture
//   reaches every screen once the host runs again;
// - a member behind a link narrower than the broadcast shows the host's
//   present, fewer pictures of it, and the other member is not held back.
// The seconds each took are printed; they are not asserted.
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

// A desktop with a video playing below the counter: the painter's motion
// redrawn on a thread of its own, the counter changed between
// frames by the test.
class MovingDesktop {
public:
    explicit MovingDesktop(std::unique_ptr<sge::ScreenPainter> painter) : m_painter(std::move(painter))
    {
        m_thread = std::thread([this] {
            for (unsigned phase = 0; !m_stop.load(); ++phase) {
                {
                    std::lock_guard<std::mutex> lock(m_mutex);
                    m_painter->ShowMotion(phase);
                }
                // Ten pictures a second: the encoder's rate stays the same
                // (the picture is noise to it), the painter's cost a third.
                std::this_thread::sleep_for(100ms);
            }
        });
    }
    ~MovingDesktop()
    {
        m_stop.store(true);
        m_thread.join();
    }
    bool ok() const { return m_painter->ok(); }
    void ShowCounter(int value)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_painter->ShowCounter(value);
    }

private:
    std::unique_ptr<sge::ScreenPainter> m_painter;
    std::mutex m_mutex;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// Receivers of this build in nodes 0..n-1 of a group network, node 0
// hosting; node `narrow`, when there is one, behind a link of
// `narrowBytesPerSecond`.
class ViewerLink : public sge::Room {
protected:
    ViewerLink() : Room(KS_GROUP_RECEIVER) {}
    // The receivers end before the narrow link, the link before the network
    // (Room's, ended after this fixture's members).
    ~ViewerLink() override { receivers.clear(); }

    void StartGroup(int nodes, int narrow = -1, long narrowBytesPerSecond = 0)
    {
        MakeNet(nodes);
        if (IsSkipped())
            return;
        if (narrow >= 0) {
            shaped = std::make_unique<kstest::NarrowLink>(*net, narrow, narrowBytesPerSecond);
            if (!shaped->ready())
                GTEST_SKIP() << shaped->why();
        }
        StartReceivers();
    }
    // Node `painted` shows a moving desktop with the counter `value`, and
    // nodes 1 to `members` join.
    std::unique_ptr<MovingDesktop> JoinShowing(int painted, int value, int members)
    {
        auto desktop = std::make_unique<MovingDesktop>(at(painted).screen.Painter());
        EXPECT_TRUE(desktop->ok());
        desktop->ShowCounter(value);
        JoinMembers(members);
        return desktop;
    }
    // Member 1 shares a moving desktop with the counter `value` to the
    // group (host 0, member 2 beside it), shown on the host and member 2;
    // the share's view as they list it in `view`, and the host's status
    // while the share runs in `status`.
    std::unique_ptr<MovingDesktop> ShareToTheGroup(int value, std::string* view, std::string* status)
    {
        auto desktop = JoinShowing(1, value, 2);
        *view = "1 " + ids[1].persistent + ":g";
        EXPECT_TRUE(at(0).peer->Ask("invite-group " + ids[1].persistent));
        EXPECT_TRUE(AnswerBecomes(at(0), "views", *view)) << Transcripts();
        EXPECT_TRUE(AnswerBecomes(at(2), "views", *view)) << Transcripts();
        EXPECT_TRUE(Show({0, 2}, value, Clock::now(), "the share"));
        *status = Answer(at(0), "status");
        return desktop;
    }
    // The share goes on: the host and member 2 still list its view, the
    // host's status is `status`, and the sharer's next picture reaches both.
    void ShareGoesOn(MovingDesktop& desktop, const std::string& view, const std::string& status, int* value)
    {
        EXPECT_EQ(Answer(at(0), "views"), view);
        EXPECT_EQ(Answer(at(2), "views"), view);
        EXPECT_EQ(Answer(at(0), "status"), status);
        const auto painted = Clock::now();
        desktop.ShowCounter(++*value);
        EXPECT_TRUE(Show({0, 2}, *value, painted, "the share's next picture"));
    }
    // Waits (bounded) until each of `nodes` shows the counter `value`;
    // prints how long each took since `since`.
    ::testing::AssertionResult Show(const std::vector<int>& nodes, int value, Clock::time_point since,
                                    const std::string& what)
    {
        std::vector<std::unique_ptr<sge::ScreenReader>> readers;
        for (int node : nodes)
            readers.push_back(at(node).screen.Reader());
        std::vector<bool> shown(nodes.size(), false);
        std::vector<int> seen(nodes.size(), -1);
        kstest::WaitUntil([&] {
            for (size_t i = 0; i < nodes.size(); ++i) {
                if (shown[i])
                    continue;
                seen[i] = readers[i]->ReadCounter();
                if (seen[i] == value) {
                    shown[i] = true;
                    Measured(what + " on node " + std::to_string(nodes[i]), since);
                }
            }
            return std::all_of(shown.begin(), shown.end(), [](bool b) { return b; });
        }, 60s);
        for (size_t i = 0; i < nodes.size(); ++i)
            if (!shown[i])
                return ::testing::AssertionFailure() << "node " << nodes[i] << " shows " << seen[i] << ", not "
                                                     << value << "\n" << Transcripts();
        return ::testing::AssertionSuccess();
    }

    std::unique_ptr<kstest::NarrowLink> shaped;  // node `narrow`'s link, when there is one
};

// The host broadcasts to member 1; a second viewer connects from the
// member's address (a second program of that machine, a receiver behind the
// same NAT) to the host's group video server. Both are served: the member's
// view stays and shows every new picture, the newcomer gets the stream all
// along, and its leaving ends nothing.
TEST_F(ViewerLink, ASecondViewerFromAMembersAddressIsServedBesideItsView)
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
    ASSERT_FALSE(second->Ended()) << "the second viewer was refused\n" << Transcripts();
    for (int round = 0; round < 3; ++round) {
        const size_t got = second->Bytes();
        const auto painted = Clock::now();
        desktop->ShowCounter(++value);
        EXPECT_TRUE(Show({1}, value, painted, "a new picture beside a second viewer of the member's address"));
        EXPECT_TRUE(kstest::WaitUntil([&] { return second->Bytes() > got; }, 30s)) << "the second viewer starves";
        EXPECT_EQ(Answer(at(1), "views"), view);
    }
    EXPECT_FALSE(second->Ended());

    second.reset();
    const auto left = Clock::now();
    desktop->ShowCounter(++value);
    EXPECT_TRUE(Show({1}, value, left, "a new picture after the second viewer left"));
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
// carries 1 Mbit/s, less than the stream. Every change on the host reaches
// member 2, late by about a second and not by the seconds a queue of the
// stream would hold, and member 1 keeps up all along.
TEST_F(ViewerLink, AMemberBehindANarrowLinkShowsThePresentAndHoldsNobodyBack)
{
    constexpr long kNarrowBytesPerSecond = 125000;
    START_GROUP(3, 2, kNarrowBytesPerSecond);
    int value = 1;
    const auto desktop = JoinShowing(0, value, 2);
    ASSERT_FALSE(HasFailure());
    ASSERT_EQ(Answer(at(0), "broadcast"), "true") << Transcripts();
    const std::string view = "1 " + ids[0].session + ":g";
    ASSERT_TRUE(AnswerBecomes(at(1), "views", view)) << Transcripts();
    ASSERT_TRUE(AnswerBecomes(at(2), "views", view)) << Transcripts();
    ASSERT_TRUE(Show({1, 2}, value, Clock::now(), "the broadcast"));

    // The stream's rate, as a viewer on a wide link gets it.
    {
        sge::StreamProbe wide(*net, 1, net->Address(0), kGroupVideoFirstPort);
        ASSERT_TRUE(kstest::WaitUntil([&] { return wide.Bytes() > 0; }, 30s));
        const size_t from = wide.Bytes();
        std::this_thread::sleep_for(5s);
        const double mbits = static_cast<double>(wide.Bytes() - from) * 8 / 5 / 1e6;
        char text[32];
        std::snprintf(text, sizeof text, "%.1f", mbits);
        std::cout << "[ measured ] the broadcast's stream: " << text << " Mbit/s over a link of "
                  << kNarrowBytesPerSecond * 8 / 1e6 << " Mbit/s" << std::endl;
        RecordProperty("the broadcast's stream, Mbit/s", text);
    }
    // Long enough for a queue of the stream to build up behind the link.
    for (int round = 0; round < 6; ++round) {
        std::this_thread::sleep_for(4s);
        const auto painted = Clock::now();
        desktop->ShowCounter(++value);
        EXPECT_TRUE(Show({1, 2}, value, painted, "a change on the host, round " + std::to_string(round + 1)));
    }
    EXPECT_EQ(Answer(at(1), "views"), view);
    EXPECT_EQ(Answer(at(2), "views"), view);
}

}  // namespace
