// Real H.264 decoding and OpenGL rendering into a real Xvfb window through
// the public facade, frame by frame, as the projection window feeds it.
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "VsTestSupport.h"
#include "tests/support/TestSupport.h"
#include "videosink/VidsinkApi.h"

namespace {

struct Quadrant {
    const char* colour;
    double fx, fy;  // position inside the picture, as fractions
};
const Quadrant kQuadrants[] = {{"red", 0.25, 0.25}, {"green", 0.75, 0.25}, {"blue", 0.25, 0.75}, {"white", 0.75, 0.75}};

class DecodeRender : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string why;
        x_ = vstest::Xvfb::Get(&why);
        if (!x_)
            GTEST_SKIP() << "no X server: " << why;
        log_ = &vstest::SinkLogCapture::Get();
        log_->Clear();
    }

    // Feeds every access unit, waiting for room after a refusal as the
    // projection window does.
    static void FeedAll(VidsinkApi& api, const std::vector<std::vector<uint8_t>>& units)
    {
        for (const auto& unit : units)
            while (!api.TryFeedData(unit.data(), static_cast<uint32_t>(unit.size())))
                api.WaitForRoom(1000);
    }

    vstest::Xvfb* x_ = nullptr;
    vstest::SinkLogCapture* log_ = nullptr;
    kstest::TempFolders folders_;
};

TEST_F(DecodeRender, PicturesOfTheStreamAppearInTheWindowAndInGrabs)
{
    const std::string clip = vstest::MakeQuadrantClip(folders_.root(), 320, 240, 30, 10);
    ASSERT_FALSE(clip.empty()) << "ffmpeg could not make the clip";
    const auto units = vstest::SplitAccessUnits(vstest::ReadBytes(clip));
    ASSERT_EQ(units.size(), 30u);

    const uint32_t window = x_->CreateWindow(320, 240);
    std::mutex mutex;
    std::vector<VskRect> areas;
    VidsinkApi api;
    api.RegisterRenderAreaChangedNotify([&](VskRect r) {
        std::lock_guard<std::mutex> lock(mutex);
        areas.push_back(r);
    });
    api.SetAspectRatioMode(FillWindow);
    api.SetCodec("H264");
    api.SetWindowId(window);
    ASSERT_TRUE(api.Open());
    EXPECT_TRUE(log_->Contains("Created FFmpeg decoder"));
    EXPECT_TRUE(log_->Contains("Created OpenGL renderer"));
    FeedAll(api, units);

    ASSERT_TRUE(kstest::WaitUntil([&] {
        std::lock_guard<std::mutex> lock(mutex);
        return !areas.empty();
    }));
    {
        std::lock_guard<std::mutex> lock(mutex);
        EXPECT_EQ(areas.front().x, 0);
        EXPECT_EQ(areas.front().y, 0);
        EXPECT_EQ(areas.front().width, 320);
        EXPECT_EQ(areas.front().height, 240);
    }
    // Every picture of the clip is the same pattern; grab whichever is shown.
    ASSERT_TRUE(kstest::WaitUntil([&] { return api.GrabImage().width == 320; }));
    const VskImage image = api.GrabImage();
    ASSERT_EQ(image.width, 320);
    ASSERT_EQ(image.height, 240);
    ASSERT_GE(image.stride, 640);
    ASSERT_EQ(image.bytes.size(), static_cast<size_t>(image.stride) * 240);
    for (const auto& q : kQuadrants) {
        const int px = static_cast<int>(q.fx * 320), py = static_cast<int>(q.fy * 240);
        EXPECT_TRUE(vstest::LooksLike(vstest::Rgb565At(image.bytes, image.stride, px, py), q.colour))
            << q.colour << " grabbed as " << std::hex << vstest::Rgb565At(image.bytes, image.stride, px, py);
        EXPECT_TRUE(vstest::LooksLike(x_->Pixel(window, px, py), q.colour))
            << q.colour << " shown as " << std::hex << x_->Pixel(window, px, py);
    }
    api.Close();
}

// The aspect-ratio modes and the render-rect rule, end to end: a 320x240
// picture in windows of other shapes, the render area reported to the user
// and the bars left black.
struct AspectCase {
    int windowW, windowH;
    VskAspectRatioMode mode;
    VskRect expected;
};

class AspectModes : public DecodeRender, public ::testing::WithParamInterface<AspectCase> {};

TEST_P(AspectModes, RenderAreaFollowsTheModeAndBarsStayBlack)
{
    const AspectCase c = GetParam();
    const std::string clip = vstest::MakeQuadrantClip(folders_.root(), 320, 240, 10, 10);
    ASSERT_FALSE(clip.empty());
    const auto units = vstest::SplitAccessUnits(vstest::ReadBytes(clip));
    const uint32_t window = x_->CreateWindow(c.windowW, c.windowH);
    VidsinkApi api;
    api.SetAspectRatioMode(c.mode);
    api.SetCodec("h264");
    api.SetWindowId(window);
    ASSERT_TRUE(api.Open());
    FeedAll(api, units);
    ASSERT_TRUE(kstest::WaitUntil([&] { return api.GetRenderArea().width != 0; }));
    const VskRect area = api.GetRenderArea();
    EXPECT_EQ(area.x, c.expected.x);
    EXPECT_EQ(area.y, c.expected.y);
    EXPECT_EQ(area.width, c.expected.width);
    EXPECT_EQ(area.height, c.expected.height);
    // Wait for the picture itself, then check the bars and the picture's corners.
    ASSERT_TRUE(kstest::WaitUntil([&] {
        return vstest::LooksLike(x_->Pixel(window, area.x + area.width / 4, area.y + area.height / 4), "red");
    }));
    EXPECT_TRUE(vstest::LooksLike(x_->Pixel(window, area.x + area.width * 3 / 4, area.y + area.height * 3 / 4), "white"));
    if (area.x > 2) {
        EXPECT_TRUE(vstest::LooksLike(x_->Pixel(window, area.x / 2, c.windowH / 2), "black"));
    }
    if (area.y > 2) {
        EXPECT_TRUE(vstest::LooksLike(x_->Pixel(window, c.windowW / 2, area.y / 2), "black"));
    }
    api.Close();
}

INSTANTIATE_TEST_SUITE_P(Table, AspectModes,
                         ::testing::Values(AspectCase{400, 240, KeepVideoRatio, {40, 0, 320, 240}},
                                           AspectCase{320, 400, KeepVideoRatio, {0, 80, 320, 240}},
                                           AspectCase{480, 480, Ratio16To9, {0, 105, 480, 270}},
                                           AspectCase{400, 300, FillWindow, {0, 0, 400, 300}},
                                           AspectCase{320, 240, static_cast<VskAspectRatioMode>(7), {0, 0, 320, 240}}));

TEST_F(DecodeRender, ResizedWindowIsFollowedWithoutNewFrames)
{
    const std::string clip = vstest::MakeQuadrantClip(folders_.root(), 320, 240, 5, 5);
    ASSERT_FALSE(clip.empty());
    const uint32_t window = x_->CreateWindow(320, 240);
    VidsinkApi api;
    api.SetAspectRatioMode(KeepVideoRatio);
    api.SetCodec("h264");
    api.SetWindowId(window);
    ASSERT_TRUE(api.Open());
    FeedAll(api, vstest::SplitAccessUnits(vstest::ReadBytes(clip)));
    ASSERT_TRUE(kstest::WaitUntil([&] { return api.GetRenderArea().width == 320; }));
    // No frame arrives any more: the 50 ms refresh applies the new size and mode.
    x_->ResizeWindow(window, 640, 240);
    ASSERT_TRUE(kstest::WaitUntil([&] { return api.GetRenderArea().width == 320 && api.GetRenderArea().x == 160; }));
    api.SetAspectRatioMode(FillWindow);
    ASSERT_TRUE(kstest::WaitUntil([&] { return api.GetRenderArea().width == 640; }));
    EXPECT_EQ(log_->Count("Window rect change to (0, 0), 640x240"), 1);
    api.Close();
}

// Shrinking the window to far below the picture's size without new frames:
// the picture is then filtered through mipmaps made from what is on screen,
// and must still show its colours (an incomplete texture samples black).
TEST_F(DecodeRender, PictureShrunkFarBelowItsSizeKeepsItsColours)
{
    const std::string clip = vstest::MakeQuadrantClip(folders_.root(), 320, 240, 3, 3);
    ASSERT_FALSE(clip.empty());
    const uint32_t window = x_->CreateWindow(320, 240);
    VidsinkApi api;
    api.SetAspectRatioMode(FillWindow);
    api.SetCodec("h264");
    api.SetWindowId(window);
    ASSERT_TRUE(api.Open());
    FeedAll(api, vstest::SplitAccessUnits(vstest::ReadBytes(clip)));
    ASSERT_TRUE(kstest::WaitUntil([&] { return vstest::LooksLike(x_->Pixel(window, 80, 60), "red"); }));
    x_->ResizeWindow(window, 96, 72);
    ASSERT_TRUE(kstest::WaitUntil([&] { return api.GetRenderArea().width == 96; }));
    ASSERT_TRUE(kstest::WaitUntil([&] { return vstest::LooksLike(x_->Pixel(window, 24, 18), "red"); }))
        << "shown as " << std::hex << x_->Pixel(window, 24, 18);
    for (const auto& q : kQuadrants) {
        const int px = static_cast<int>(q.fx * 96), py = static_cast<int>(q.fy * 72);
        EXPECT_TRUE(vstest::LooksLike(x_->Pixel(window, px, py), q.colour))
            << q.colour << " shown as " << std::hex << x_->Pixel(window, px, py);
    }
    api.Close();
}

// A stream that switches to a picture layout the decoder cannot convert
// (10-bit 4:4:4) while a picture is on screen: the shown picture must stay
// intact and readable, whether it was the decoder's own (4:2:0) or a converted
// copy (4:2:2). Under AddressSanitizer a grab of a released picture is a
// use-after-free.
class UnconvertiblePicture : public DecodeRender, public ::testing::WithParamInterface<std::string> {};

TEST_P(UnconvertiblePicture, LeavesTheShownPictureInPlace)
{
    const std::string first = vstest::MakeQuadrantClip(folders_.root(), 320, 240, 3, 3, GetParam());
    const std::string broken = vstest::MakeQuadrantClip(folders_.root(), 160, 120, 3, 3, "yuv444p10le");
    if (first.empty() || broken.empty())
        GTEST_SKIP() << "this x264 cannot encode " << GetParam() << " and yuv444p10le";
    const uint32_t window = x_->CreateWindow(320, 240);
    VidsinkApi api;
    api.SetAspectRatioMode(FillWindow);
    api.SetCodec("h264");
    api.SetWindowId(window);
    ASSERT_TRUE(api.Open());
    FeedAll(api, vstest::SplitAccessUnits(vstest::ReadBytes(first)));
    ASSERT_TRUE(kstest::WaitUntil([&] { return api.GrabImage().width == 320; }));

    FeedAll(api, vstest::SplitAccessUnits(vstest::ReadBytes(broken)));
    ASSERT_TRUE(kstest::WaitUntil([&] { return log_->Contains("Unsupported picture format yuv444p10le"); }));
    // Let the worker redraw the picture a few times, then read it back.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const VskImage image = api.GrabImage();
    ASSERT_EQ(image.width, 320);
    ASSERT_EQ(image.height, 240);
    for (const auto& q : kQuadrants) {
        const int px = static_cast<int>(q.fx * 320), py = static_cast<int>(q.fy * 240);
        EXPECT_TRUE(vstest::LooksLike(vstest::Rgb565At(image.bytes, image.stride, px, py), q.colour))
            << q.colour << " grabbed as " << std::hex << vstest::Rgb565At(image.bytes, image.stride, px, py);
        EXPECT_TRUE(vstest::LooksLike(x_->Pixel(window, px, py), q.colour))
            << q.colour << " shown as " << std::hex << x_->Pixel(window, px, py);
    }
    api.Close();
}

INSTANTIATE_TEST_SUITE_P(ShownLayouts, UnconvertiblePicture, ::testing::Values("yuv420p", "yuv422p"));

// A window resized while its stream plays: the picture moves into the new
// letterbox (kept ratio) with its quadrants where they belong and black bars
// around it, growing, shrinking and turned between wide and tall; the last
// case shrinks to a single pixel and grows back at once, as the play window
// does when it relays out its views.
struct ResizeStep {
    int width, height;
    VskRect picture;  // where a 320x240 picture goes, ratio kept
    bool squeezedFirst;
};

struct ResizeSequence {
    const char* name;
    std::vector<ResizeStep> steps;
};

void PrintTo(const ResizeSequence& sequence, std::ostream* out)
{
    *out << sequence.name;
}

class ResizedWhilePlaying : public DecodeRender, public ::testing::WithParamInterface<ResizeSequence> {};

TEST_P(ResizedWhilePlaying, PictureFillsTheNewLetterbox)
{
    const std::string clip = vstest::MakeQuadrantClip(folders_.root(), 320, 240, 15, 15);
    ASSERT_FALSE(clip.empty());
    const auto units = vstest::SplitAccessUnits(vstest::ReadBytes(clip));
    const uint32_t window = x_->CreateWindow(320, 240);
    VidsinkApi api;
    api.SetAspectRatioMode(KeepVideoRatio);
    api.SetCodec("h264");
    api.SetWindowId(window);
    ASSERT_TRUE(api.Open());
    // The clip over and over (each pass starts at its key frame) until the
    // checks are done: pictures keep coming while the window changes.
    std::atomic<bool> playing{true};
    std::thread feeder([&] {
        while (playing) {
            for (const auto& unit : units) {
                while (playing && !api.TryFeedData(unit.data(), static_cast<uint32_t>(unit.size())))
                    api.WaitForRoom(100);
                std::this_thread::sleep_for(std::chrono::milliseconds(10));  // pacing only
            }
        }
    });
    for (const ResizeStep& step : GetParam().steps) {
        if (step.squeezedFirst)
            x_->ResizeWindow(window, 1, 1);
        x_->ResizeWindow(window, step.width, step.height);
        const VskRect p = step.picture;
        auto at = [&](double fx, double fy) {
            return x_->Pixel(window, p.x + static_cast<int>(fx * p.width), p.y + static_cast<int>(fy * p.height));
        };
        const bool shown = kstest::WaitUntil([&] {
            const VskRect area = api.GetRenderArea();
            if (area.x != p.x || area.y != p.y || area.width != p.width || area.height != p.height)
                return false;
            for (const auto& q : kQuadrants) {
                if (!vstest::LooksLike(at(q.fx, q.fy), q.colour))
                    return false;
            }
            return true;
        });
        const VskRect area = api.GetRenderArea();
        EXPECT_TRUE(shown) << step.width << "x" << step.height << ": render area (" << area.x << ", " << area.y
                           << ") " << area.width << "x" << area.height << ", top left quadrant shown as " << std::hex
                           << at(0.25, 0.25);
        // The bars: just outside the picture's edges.
        if (p.x > 0) {
            EXPECT_TRUE(vstest::LooksLike(x_->Pixel(window, p.x - 1, step.height / 2), "black"));
            EXPECT_TRUE(vstest::LooksLike(x_->Pixel(window, p.x + p.width, step.height / 2), "black"));
        }
        if (p.y > 0) {
            EXPECT_TRUE(vstest::LooksLike(x_->Pixel(window, step.width / 2, p.y - 1), "black"));
            EXPECT_TRUE(vstest::LooksLike(x_->Pixel(window, step.width / 2, p.y + p.height), "black"));
        }
    }
    playing = false;
    feeder.join();
    api.Close();
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, ResizedWhilePlaying,
    ::testing::Values(ResizeSequence{"GrowShrinkTurn",
                                     {{640, 240, {160, 0, 320, 240}, false},
                                      {320, 480, {0, 120, 320, 240}, false},
                                      {160, 160, {0, 20, 160, 120}, false},
                                      {640, 480, {0, 0, 640, 480}, false}}},
                      ResizeSequence{"SqueezedThenGrown",
                                     {{480, 240, {80, 0, 320, 240}, true}, {400, 400, {0, 50, 400, 300}, true}}}),
    [](const ::testing::TestParamInfo<ResizeSequence>& info) { return std::string(info.param.name); });

}  // namespace
