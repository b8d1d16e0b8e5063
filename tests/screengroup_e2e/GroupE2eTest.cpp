// Receivers of this build forming a screen group with each other: each runs
// in a network namespace of its own on one bridged /24 (tests/support/GroupNet.h)
// with its own Xvfb, played by the peer program over the real libraries. What
// one shows on its display must come out on the other's screen.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/screengroup_e2e/E2eRig.h"
#include "tests/screengroup_e2e/ScreenProbe.h"
#include "tests/support/GroupNet.h"
#include "tests/support/TestSupport.h"

namespace {

using sge::Receiver;
constexpr int kWidth = sge::kScreenWidth;
constexpr int kHeight = sge::kScreenHeight;

// The host's desktop, a known pattern on its display, streamed by its group
// video server over the group's link to the member's viewer, comes out on
// the member's screen as FFmpeg's own encode and decode of it comes out.
TEST(GroupE2e, HostDesktopShowsOnTheMemberScreen)
{
    kstest::GroupNet net(2);
    SKIP_WITHOUT_NET(net);
    Receiver host(net, 0, KS_GROUP_PEER), member(net, 1, KS_GROUP_PEER);
    ASSERT_TRUE(host.ready() && member.ready()) << host.why() << member.why();
    const auto painter = host.screen.Painter();
    ASSERT_TRUE(painter->ok());
    painter->ShowBars();

    std::string port;
    ASSERT_TRUE(host.peer->Ask("serve " + member.address, &port)) << host.peer->Transcript();
    ASSERT_NE(port, "0");
    ASSERT_TRUE(member.peer->Ask("view " + host.address + " " + port)) << member.peer->Transcript();
    ASSERT_TRUE(member.peer->Expect("viewing")) << member.peer->Transcript();
    ASSERT_TRUE(host.peer->Expect("viewer-connected")) << host.peer->Transcript();
    ASSERT_TRUE(host.peer->Ask("dispatch")) << host.peer->Transcript();

    const auto points = sge::BarCentres();
    const std::vector<uint32_t> expected = sge::FfmpegRoundTrip(host.screen, host.folder, points);
    ASSERT_EQ(expected.size(), points.size()) << "ffmpeg could not grab, code and decode the host's screen";

    const auto screen = member.screen.Reader();
    ASSERT_TRUE(screen->ok());
    constexpr int kLevels = 12;
    std::vector<uint32_t> seen(points.size());
    auto matches = [&] {
        bool all = true;
        for (size_t i = 0; i < points.size(); ++i) {
            seen[i] = screen->Pixel(points[i].first, points[i].second);
            all = all && sge::ColourDistance(seen[i], expected[i]) <= kLevels;
        }
        return all;
    };
    const bool shown = kstest::WaitUntil(matches, std::chrono::seconds(60));
    std::string report;
    for (size_t i = 0; i < points.size(); ++i)
        report += " bar " + std::to_string(i) + ": " + sge::Hex(seen[i]) + " ffmpeg " + sge::Hex(expected[i]);
    EXPECT_TRUE(shown) << report << "\n" << host.peer->Transcript() << member.peer->Transcript();
}

}  // namespace
