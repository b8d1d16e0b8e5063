// Receivers of this build forming a screen group with each other: each runs
// in a network namespace of its own on a bridged 10.78.0.0/24 with its own
// Xvfb, played by the peer program over the real libraries. What one shows
// on its display must come out on the other's screen.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/screengroup_e2e/ScreenProbe.h"
#include "tests/support/GroupNet.h"
#include "tests/support/Processes.h"
#include "tests/support/TestSupport.h"

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 720;

// One receiver: its display, its folders and its peer program in its node.
struct Receiver {
    Receiver(kstest::GroupNet& net, int node) : xvfb(kWidth, kHeight), address(net.Address(node))
    {
        if (xvfb.display().empty())
            return;
        char tmpl[] = "/tmp/sge-receiver-XXXXXX";
        if (!mkdtemp(tmpl))
            return;
        folder = tmpl;
        auto env = kstest::QtOnDisplayEnvironment(xvfb.display());
        for (const char* name : {"APPDATA", "PROGRAMDATA", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "HOME"})
            env[name] = folder;
        env["XDG_RUNTIME_DIR"] = folder;
        peer = std::make_unique<kstest::NodeProcess>(net.NamespaceFd(node), std::vector<std::string>{KS_GROUP_PEER},
                                                     env);
    }
    ~Receiver()
    {
        if (peer)
            peer->Send("quit");
        peer.reset();
        if (!folder.empty())
            std::filesystem::remove_all(folder);
    }
    bool ready() const { return peer && peer->started(); }

    kstest::XvfbServer xvfb;
    std::string address;
    std::string folder;
    std::unique_ptr<kstest::NodeProcess> peer;
};

// The colours FFmpeg itself gets for the display's screen taken by its own
// grabber, coded by x264 at its defaults and decoded again: what a faithful
// encode and decode of the same picture shows, at the given points.
std::vector<uint32_t> FfmpegRoundTrip(const std::string& display, const std::string& folder,
                                      const std::vector<std::pair<int, int>>& points)
{
    const std::string coded = folder + "/screen.h264", raw = folder + "/screen.rgb";
    const std::string size = std::to_string(kWidth) + "x" + std::to_string(kHeight);
    kstest::ChildProcess grab({"ffmpeg", "-loglevel", "error", "-y", "-f", "x11grab", "-video_size", size, "-i",
                               display, "-frames:v", "1", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-f", "h264",
                               coded});
    if (grab.Wait() != 0)
        return {};
    kstest::ChildProcess decode({"ffmpeg", "-loglevel", "error", "-y", "-i", coded, "-f", "rawvideo", "-pix_fmt",
                                 "rgb24", raw});
    if (decode.Wait() != 0)
        return {};
    const std::string bytes = kstest::ReadFile(raw);
    if (bytes.size() < static_cast<size_t>(kWidth * kHeight * 3))
        return {};
    std::vector<uint32_t> colours;
    for (const auto& [x, y] : points) {
        const auto* p = reinterpret_cast<const unsigned char*>(bytes.data()) + (static_cast<size_t>(y) * kWidth + x) * 3;
        colours.push_back((uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2]);
    }
    return colours;
}

std::string Hex(uint32_t rgb)
{
    char text[16];
    snprintf(text, sizeof text, "%06x", rgb);
    return text;
}

#define SKIP_WITHOUT_NET(net)                                           \
    if (!(net).ready())                                                 \
    GTEST_SKIP() << "no network namespaces for the group: " << (net).why()

// The host's desktop, a known pattern on its display, streamed by its group
// video server over the group's link to the member's viewer, comes out on
// the member's screen as FFmpeg's own encode and decode of it comes out.
TEST(GroupE2e, HostDesktopShowsOnTheMemberScreen)
{
    kstest::GroupNet net(2);
    SKIP_WITHOUT_NET(net);
    Receiver host(net, 0), member(net, 1);
    ASSERT_TRUE(host.ready() && member.ready()) << host.xvfb.why() << member.xvfb.why();
    sge::ScreenPainter painter(host.xvfb.display());
    ASSERT_TRUE(painter.ok());
    painter.ShowBars();

    std::string port;
    ASSERT_TRUE(host.peer->Ask("serve " + member.address, &port)) << host.peer->Transcript();
    ASSERT_NE(port, "0");
    ASSERT_TRUE(member.peer->Ask("view " + host.address + " " + port)) << member.peer->Transcript();
    ASSERT_TRUE(member.peer->Expect("viewing")) << member.peer->Transcript();
    ASSERT_TRUE(host.peer->Expect("viewer-connected")) << host.peer->Transcript();
    ASSERT_TRUE(host.peer->Ask("dispatch")) << host.peer->Transcript();

    std::vector<std::pair<int, int>> points;
    for (int i = 0; i < sge::kBarCount; ++i)
        points.emplace_back(kWidth / sge::kBarCount * i + kWidth / sge::kBarCount / 2, kHeight / 2);
    const std::vector<uint32_t> expected = FfmpegRoundTrip(host.xvfb.display(), host.folder, points);
    ASSERT_EQ(expected.size(), points.size()) << "ffmpeg could not grab, code and decode the host's screen";

    sge::ScreenReader screen(member.xvfb.display());
    ASSERT_TRUE(screen.ok());
    constexpr int kLevels = 12;
    std::vector<uint32_t> seen(points.size());
    auto matches = [&] {
        bool all = true;
        for (size_t i = 0; i < points.size(); ++i) {
            seen[i] = screen.Pixel(points[i].first, points[i].second);
            all = all && sge::ColourDistance(seen[i], expected[i]) <= kLevels;
        }
        return all;
    };
    const bool shown = kstest::WaitUntil(matches, std::chrono::seconds(60));
    std::string report;
    for (size_t i = 0; i < points.size(); ++i)
        report += " bar " + std::to_string(i) + ": " + Hex(seen[i]) + " ffmpeg " + Hex(expected[i]);
    EXPECT_TRUE(shown) << report << "\n" << host.peer->Transcript() << member.peer->Transcript();
}

}  // namespace
