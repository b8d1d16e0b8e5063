// What a member shows over a slow or a far link is the present: receivers of
// this build, each in a namespace of its own, one behind a link through a
// filter (its rate, its delay each way), a numbered ticker or counter on the
// shared desktop, read back from every screen.
// - A link with half a second each way (a congested Wi-Fi, a VPN), switched
//   on while the room watches, shows nearly every picture of the ticker, a
//   broadcast's and a share's to the group, about the delay late, under
//   Debian's TCP and this machine's own, and the share goes on.
// - A member 100 to 200 ms away (a VPN, a busy Wi-Fi) watching a still
//   desktop whose slide changes every 5 s beside a ticker shows nearly every
//   picture about the delay late, never an older one after a newer, and the
//   host lets none of its pictures drop: a slide change is a burst the link
//   carries, not a viewer falling behind. So too when the delay begins while
//   the room watches.
// The seconds are printed; only what a person would call broken is
// asserted, with margin for a busy machine.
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

class LinkLateness : public sge::Room {
protected:
    LinkLateness() : Room(KS_GROUP_RECEIVER) {}
};

// Debian's default congestion control; "" is this machine's own (the
// kernel's default, BBR on the machine these figures come from).
constexpr const char* kDebianCongestionControl = "cubic";

std::string CongestionControlText(const std::string& name)
{
    if (!name.empty())
        return name;
    std::string own = kstest::ReadFile("/proc/sys/net/ipv4/tcp_congestion_control");
    own.erase(own.find_last_not_of(" \n") + 1);
    return "this machine's " + own;
}

// The viewers' lateness of the ticker over the watched values, and how many
// of them they showed: printed, recorded, and asserted within a one-way
// `delay` of the link as a person would call it on time (`median`, and
// `high` at the 90th percentile, beyond the delay), with at least `percent`
// of the values shown and never an older after a newer.
struct OnTime {
    double median;
    double high;
    int percent;
};

void ExpectOnTime(const std::string& who, sge::ScreenWatch& watch, sge::Ticker& ticker, int first, int last,
                  std::chrono::milliseconds delay, OnTime bound)
{
    watch.Stop();
    const auto seen = watch.Changes();
    const int painted = last - first + 1;
    const int got = sge::ValuesShown(seen, first, last);
    std::cout << "[ measured ] " << who << " showed " << got << " of " << painted << " pictures" << std::endl;
    ::testing::Test::RecordProperty(who + ", pictures shown of " + std::to_string(painted), got);
    const sge::LateBy late =
        sge::MeasuredLateness(who + ": a change shown late by", sge::Lateness(ticker, seen, first, last, Clock::now()));
    const double oneWay = std::chrono::duration<double>(delay).count();
    EXPECT_GE(got * 100, painted * bound.percent) << who << " showed " << got << " of " << painted << " pictures";
    EXPECT_LE(late.median, oneWay + bound.median) << who << ": a change shown late by " << late.median
                                                  << " s at the median";
    EXPECT_LE(late.high, oneWay + bound.high) << who << ": a change shown late by " << late.high
                                              << " s at the 90th percentile";
    EXPECT_EQ(sge::OlderThanShown(seen), 0) << who << " showed an older picture after a newer one";
}

// A link with 500 ms each way, switched on while the room watches the
// ticker (10 a second): the viewers behind it show nearly every value, about
// the delay late.
struct WideLinkCase {
    const char* name;
    bool share;      // member 1 shares to the group; else the host broadcasts
    int behind;  // the node whose link is far
    std::vector<int> viewers;
    const char* congestionControl;  // "": the machine's own
    OnTime bound;
};

// Cubic sends a burst (a key frame, a change of the picture) as fast as
// its window allows: seen 91 to 100 % of the pictures, about the delay late
// (judging lateness by the round trip showed a quarter to two thirds, a
// freeze every few seconds). BBR paces a stream that sent less than the
// path carries at that stream's own rate, and over a 1 s round trip it
// grows that rate again only slowly: a burst waits for seconds behind its
// pacing, whatever the server does (seen 64 to 85 % of the pictures, 2.1
// to 3.9 s late at the 90th percentile); the bound is what a person would
// call broken there.
constexpr OnTime kCubicOnTime{0.7, 1.5, 75};
constexpr OnTime kPacedOnTime{0.7, 5.0, 50};

void PrintTo(const WideLinkCase& c, std::ostream* out) { *out << c.name; }

// The machine's own congestion control: cubic's bounds unless it paces.
OnTime OwnTcpOnTime()
{
    std::string own = kstest::ReadFile("/proc/sys/net/ipv4/tcp_congestion_control");
    return own.rfind("bbr", 0) == 0 ? kPacedOnTime : kCubicOnTime;
}

class WideLink : public LinkLateness, public ::testing::WithParamInterface<WideLinkCase> {};

TEST_P(WideLink, ShowsNearlyEveryPicture)
{
    const WideLinkCase& c = GetParam();
    constexpr auto kOneWay = 500ms;
    StartGroupBehind(3, c.behind, 0);
    if (IsSkipped() || HasFatalFailure())
        return;
    // Named on each link's route before the streams start below. BBR takes
    // a stream that sends less than the path carries at its own rate, so
    // over a 1 s round trip a burst may wait for its pacing: the rows run
    // under both.
    const std::string congestion = CongestionControlText(c.congestionControl);
    if (*c.congestionControl) {
        ASSERT_TRUE(net->UseCongestionControl(c.congestionControl));
    }
    int value = 1;
    std::string view, status;
    const std::unique_ptr<sge::MovingDesktop> desktop = StartStream(c.share, value, c.viewers, &view, &status);
    ASSERT_FALSE(HasFailure());

    std::vector<std::unique_ptr<sge::ScreenWatch>> watches;
    for (int node : c.viewers)
        watches.push_back(std::make_unique<sge::ScreenWatch>(at(node).screen));
    // The stream's server: the sharer's or the host's.
    sge::Receiver& server = at(c.share ? 1 : 0);
    const int behindBefore = sge::LogLines(server, " is behind");
    sge::MovingDesktop& shown = *desktop;
    sge::Ticker ticker([&shown](int v) { shown.ShowCounter(v); }, value + 1, 100ms);
    ASSERT_TRUE(link->Set(0, kOneWay));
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
    for (size_t i = 0; i < c.viewers.size(); ++i) {
        const bool behind = c.behind == c.viewers[i] || c.share;
        const std::string who = "node " + std::to_string(c.viewers[i]) + " (" +
                                (behind ? "500 ms each way" : "a full link") + ", TCP " + congestion + ")";
        ExpectOnTime(who, *watches[i], ticker, first, last, behind ? kOneWay : 0ms,
                     behind ? c.bound : kCubicOnTime);
    }
    Measured("500 ms each way, watched", far);
    // Printed to tell a server's drops from the congestion control's pacing.
    const int behind = sge::LogLines(server, " is behind") - behindBefore;
    std::cout << "[ measured ] the server's lines of a viewer behind: " << behind << std::endl;
    RecordProperty("the server's lines of a viewer behind", behind);
    for (int node : c.viewers)
        EXPECT_EQ(Answer(at(node), "views"), view) << "node " << node;
    if (c.share) {
        EXPECT_EQ(Answer(at(0), "status"), status);
    }
}

INSTANTIATE_TEST_SUITE_P(
    LinkLateness, WideLink,
    ::testing::Values(
        WideLinkCase{"ABroadcastToAMemberOnIt", false, 2, {1, 2}, kDebianCongestionControl, kCubicOnTime},
        WideLinkCase{"AShareToTheGroupFromASharerOnIt", true, 1, {0, 2}, kDebianCongestionControl, kCubicOnTime},
        WideLinkCase{"ABroadcastToAMemberOnItOwnTcp", false, 2, {1, 2}, "", OwnTcpOnTime()},
        WideLinkCase{"AShareToTheGroupFromASharerOnItOwnTcp", true, 1, {0, 2}, "", OwnTcpOnTime()}),
    [](const ::testing::TestParamInfo<WideLinkCase>& info) { return info.param.name; });

// A still desktop: a slide that changes every kSlideGap beside the counter,
// painted from the test's thread and the ticker's.
class SlideDesktop {
public:
    explicit SlideDesktop(std::unique_ptr<sge::ScreenPainter> painter) : m_painter(std::move(painter)) {}
    bool ok() const { return m_painter->ok(); }
    void ShowCounter(int value)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_painter->ShowCounter(value);
    }
    void NextSlide()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_painter->ShowSlide(++m_slide);
    }

private:
    std::unique_ptr<sge::ScreenPainter> m_painter;
    std::mutex m_mutex;
    unsigned m_slide = 0;
};

constexpr auto kSlideGap = 5s;
// A far member: 100 to 200 ms each way.
constexpr auto kFarDelay = 150ms;
constexpr auto kFarJitter = 50ms;

struct FarMemberCase {
    const char* name;
    bool farFromTheStart;  // else the delay begins while the room watches
};

void PrintTo(const FarMemberCase& c, std::ostream* out) { *out << c.name; }

class FarMember : public LinkLateness, public ::testing::WithParamInterface<FarMemberCase> {};

// The host broadcasts a still desktop with a 15-a-second ticker and a slide
// that changes every 5 s to member 1 on a full link and member 2 100 to
// 200 ms away; what both show over 20 s of it, from the moment the delay
// began when it begins mid-broadcast.
TEST_P(FarMember, ShowsEverySlideChangeAndTheTickerOnTime)
{
    const FarMemberCase& c = GetParam();
    StartGroupBehind(3, 2, 0);
    if (IsSkipped() || HasFatalFailure())
        return;
    if (c.farFromTheStart) {
        ASSERT_TRUE(link->Set(0, kFarDelay, kFarJitter));
    }
    SlideDesktop desktop(at(0).screen.Painter());
    ASSERT_TRUE(desktop.ok());
    int value = 1;
    desktop.ShowCounter(value);
    desktop.NextSlide();
    JoinMembers(2);
    ASSERT_FALSE(HasFailure());
    ASSERT_EQ(Answer(at(0), "broadcast"), "true") << Transcripts();
    const std::string view = "1 " + ids[0].session + ":g";
    ASSERT_TRUE(AnswerBecomes(at(1), "views", view)) << Transcripts();
    ASSERT_TRUE(AnswerBecomes(at(2), "views", view)) << Transcripts();
    ASSERT_TRUE(Show({1, 2}, value, Clock::now(), "the broadcast"));
    const int behindBefore = sge::LogLines(at(0), " is behind");

    sge::ScreenWatch nearWatch(at(1).screen), farWatch(at(2).screen);
    sge::Ticker ticker([&desktop](int v) { desktop.ShowCounter(v); }, value + 1, 66ms);
    if (!c.farFromTheStart) {
        // The room watches a moment before the delay begins.
        std::this_thread::sleep_for(3s);
        ASSERT_TRUE(link->Set(0, kFarDelay, kFarJitter));
    }
    const auto watched = Clock::now();
    const int first = ticker.Last() + 1;
    for (int slide = 0; slide < 4; ++slide) {
        desktop.NextSlide();
        std::this_thread::sleep_for(kSlideGap);
    }
    const int last = ticker.Last();
    // The last values on their way across the link.
    std::this_thread::sleep_for(2s);
    ticker.Stop();
    Measured("slide changes watched", watched);
    // A far member misses some values of the ticker as the link's jitter
    // brings two pictures at once (92 % shown); the delay read as lateness
    // showed 79 to 83 %, freezes of 2 to 4 s and pictures up to 5.7 s old.
    ExpectOnTime("member 1 (a full link)", nearWatch, ticker, first, last, 0ms, {0.4, 0.8, 85});
    ExpectOnTime("member 2 (100 to 200 ms each way)", farWatch, ticker, first, last, kFarDelay + kFarJitter,
                 {0.4, 0.8, 85});
    const int behind = sge::LogLines(at(0), " is behind") - behindBefore;
    RecordProperty("the host's lines of a viewer behind", behind);
    // None on eight cores; once on two busy ones (the host's own threads
    // late). Judged as lateness, the delay dropped 3 to 6 times a row.
    EXPECT_LE(behind, 1) << "the host dropped a far member's pictures " << behind << " times";
    EXPECT_EQ(Answer(at(1), "views"), view);
    EXPECT_EQ(Answer(at(2), "views"), view);
}

INSTANTIATE_TEST_SUITE_P(LinkLateness, FarMember,
                         ::testing::Values(FarMemberCase{"FromTheStart", true},
                                           FarMemberCase{"WhenTheDelayBeginsMidBroadcast", false}),
                         [](const ::testing::TestParamInfo<FarMemberCase>& info) { return info.param.name; });

}  // namespace
