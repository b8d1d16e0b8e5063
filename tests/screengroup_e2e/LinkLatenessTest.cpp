// What a member shows over a slow or a far link is the present: receivers of
// this build, each in a namespace of its own, one behind a link through a
// filter (its rate, its delay each way), a numbered ticker or counter on the
// shared desktop, read back from every screen.
// - A link with half a second each way (a congested Wi-Fi, a VPN), switched
//   on while the room watches, shows nearly every picture of the ticker, a
//   broadcast's and a share's to the group, and the share goes on.
// The seconds are printed; only what a person would call broken is
// asserted, with margin for a busy machine.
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
using sge::Answer;
using sge::AnswerBecomes;
using sge::Measured;

using Clock = std::chrono::steady_clock;

class LinkLateness : public sge::Room {
protected:
    LinkLateness() : Room(KS_GROUP_RECEIVER) {}
};

// The room's TCP congestion control: Debian's default.
constexpr const char* kRoomCongestionControl = "cubic";

// A link with 500 ms each way, switched on while the room watches the
// ticker (10 a second): the viewers behind it show nearly every value.
struct WideLinkCase {
    const char* name;
    bool share;      // member 1 shares to the group; else the host broadcasts
    int behind;  // the node whose link is far
    std::vector<int> viewers;
};

void PrintTo(const WideLinkCase& c, std::ostream* out) { *out << c.name; }

class WideLink : public LinkLateness, public ::testing::WithParamInterface<WideLinkCase> {};

TEST_P(WideLink, ShowsNearlyEveryPicture)
{
    const WideLinkCase& c = GetParam();
    StartGroupBehind(3, c.behind, 0);
    if (IsSkipped() || HasFatalFailure())
        return;
    // The room's TCP is Debian's default, whatever this machine's is: BBR
    // takes a stream that sends less than the path carries at its own rate,
    // so over a 1 s round trip every burst waits for its pacing (47 to 80 %
    // of the pictures seen with it). The streams start below, after this.
    ASSERT_TRUE(net->UseCongestionControl(kRoomCongestionControl));
    int value = 1;
    std::string view, status;
    const std::unique_ptr<sge::MovingDesktop> desktop = StartStream(c.share, value, c.viewers, &view, &status);
    ASSERT_FALSE(HasFailure());

    std::vector<std::unique_ptr<sge::ScreenWatch>> watches;
    for (int node : c.viewers)
        watches.push_back(std::make_unique<sge::ScreenWatch>(at(node).screen));
    sge::MovingDesktop& shown = *desktop;
    sge::Ticker ticker([&shown](int v) { shown.ShowCounter(v); }, value + 1, 100ms);
    ASSERT_TRUE(link->Set(0, 500ms));
    const auto far = Clock::now();
    // The link settles (TCP's window grows to the round trip), then what a
    // person sees over 15 s.
    std::this_thread::sleep_for(8s);
    const int first = ticker.Last() + 1;
    std::this_thread::sleep_for(15s);
    const int last = ticker.Last();
    // The last values on their way across the link.
    std::this_thread::sleep_for(2s);
    ticker.Stop();
    const int painted = last - first + 1;
    for (size_t i = 0; i < c.viewers.size(); ++i) {
        watches[i]->Stop();
        const auto seen = watches[i]->Changes();
        const int got = sge::ValuesShown(seen, first, last);
        const std::string who = "node " + std::to_string(c.viewers[i]);
        std::cout << "[ measured ] " << who << " showed " << got << " of " << painted << " pictures ("
                  << (c.behind == c.viewers[i] || c.share ? "500 ms each way" : "a full link") << ", TCP "
                  << kRoomCongestionControl << ")" << std::endl;
        RecordProperty(who + ", pictures shown of " + std::to_string(painted), got);
        sge::MeasuredWorst(who + ": a change shown late by", sge::Lateness(ticker, seen, first, last, Clock::now()));
        // 91 to 100 % are seen; judging lateness by the round trip showed
        // a quarter to two thirds (a freeze every few seconds).
        EXPECT_GE(got * 100, painted * 75) << who << " showed " << got << " of " << painted << " pictures";
    }
    Measured("500 ms each way, watched", far);
    for (int node : c.viewers)
        EXPECT_EQ(Answer(at(node), "views"), view) << "node " << node;
    if (c.share) {
        EXPECT_EQ(Answer(at(0), "status"), status);
    }
}

INSTANTIATE_TEST_SUITE_P(LinkLateness, WideLink,
                         ::testing::Values(WideLinkCase{"ABroadcastToAMemberOnIt", false, 2, {1, 2}},
                                           WideLinkCase{"AShareToTheGroupFromASharerOnIt", true, 1, {0, 2}}),
                         [](const ::testing::TestParamInfo<WideLinkCase>& info) { return info.param.name; });

}  // namespace
