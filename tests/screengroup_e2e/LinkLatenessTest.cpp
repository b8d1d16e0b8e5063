// What a member shows over a slow or a far link is the present: receivers of
// this build, each in a namespace of its own, one behind a link through a
// filter (its rate, its delay each way), a numbered ticker or counter on the
// shared desktop, read back from every screen.
// - A busy still desktop (a picture whose key frame is a few hundred KB)
//   over a link that needs seconds for that key frame: once the first
//   picture is through, each change on it shows within about a second.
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

// The host broadcasts a busy picture that does not move to members 1 (a full
// link) and 2 (1 Mbit/s: its key frame takes some 6 s to cross). Once both
// show it, each change of the counter on it reaches member 2 within about a
// second (asserted: 3 s) and member 1 within half a second (1.5 s): a key
// frame on its way is no reason to drop what follows it.
TEST_F(LinkLateness, ABusyStillDesktopOverANarrowLinkShowsEachChangeOnceItsFirstPictureIsThrough)
{
    constexpr long kNarrowBytesPerSecond = 125000;
    StartGroupBehind(3, 2, kNarrowBytesPerSecond);
    if (IsSkipped() || HasFatalFailure())
        return;
    int value = 1;
    const auto painter = JoinShowing(0, value, 2);
    ASSERT_FALSE(HasFailure());
    painter->ShowNoise(7, 2);
    ASSERT_EQ(Answer(at(0), "broadcast"), "true") << Transcripts();
    const std::string view = "1 " + ids[0].session + ":g";
    ASSERT_TRUE(AnswerBecomes(at(1), "views", view)) << Transcripts();
    ASSERT_TRUE(AnswerBecomes(at(2), "views", view)) << Transcripts();
    const auto started = Clock::now();
    ASSERT_TRUE(Show({1, 2}, value, started, "the busy desktop's first picture"));

    // The size of the picture's key frame, as a viewer on a full link gets
    // the stream's first second.
    {
        sge::StreamProbe wide(*net, 1, net->Address(0), kGroupVideoFirstPort);
        std::this_thread::sleep_for(1s);
        char text[32];
        std::snprintf(text, sizeof text, "%zu", wide.Bytes() / 1000);
        std::cout << "[ measured ] the busy desktop's first second of stream: " << text << " KB, "
                  << kNarrowBytesPerSecond / 1000 << " KB/s over the narrow link" << std::endl;
        RecordProperty("the busy desktop's first second of stream, KB", text);
    }
    // What that newcomer cost has crossed the narrow link.
    std::this_thread::sleep_for(8s);
    for (int round = 1; round <= 5; ++round) {
        const auto painted = Clock::now();
        painter->ShowCounter(++value);
        std::vector<double> took;
        EXPECT_TRUE(Show({1, 2}, value, painted, "a change on the busy desktop, round " + std::to_string(round), &took));
        EXPECT_LE(took[0], 1.5) << "the member on a full link shows the change " << took[0] << " s late";
        EXPECT_LE(took[1], 3.0) << "the member behind 1 Mbit/s shows the change " << took[1] << " s late";
        std::this_thread::sleep_for(2s);
    }
    EXPECT_EQ(Answer(at(1), "views"), view);
    EXPECT_EQ(Answer(at(2), "views"), view);
}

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
    int value = 1;
    std::unique_ptr<sge::MovingDesktop> desktop;
    std::string view, status;
    if (c.share) {
        desktop = ShareToTheGroup(value, &view, &status);
    } else {
        desktop = JoinMoving(0, value, 2);
        ASSERT_EQ(Answer(at(0), "broadcast"), "true") << Transcripts();
        view = "1 " + ids[0].session + ":g";
        EXPECT_TRUE(AnswerBecomes(at(1), "views", view)) << Transcripts();
        EXPECT_TRUE(AnswerBecomes(at(2), "views", view)) << Transcripts();
        EXPECT_TRUE(Show(c.viewers, value, Clock::now(), "the broadcast"));
    }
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
                  << (c.behind == c.viewers[i] || c.share ? "500 ms each way" : "a full link") << ")" << std::endl;
        RecordProperty(who + ", pictures shown of " + std::to_string(painted), got);
        sge::MeasuredWorst(who + ": a change shown late by", sge::Lateness(ticker, seen, first, last, Clock::now()));
        EXPECT_GE(got * 10, painted * 7) << who << " showed " << got << " of " << painted << " pictures";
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
