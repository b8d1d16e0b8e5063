// Capturer choice by priority with the environment overrides, and what the
// working X11 capturer delivers: a known pattern pixel for pixel from the
// screen and from a covered window, and the cursor at its hot spot.
#include <gtest/gtest.h>  // before X11, whose macros clash with its names
#include <X11/Xutil.h>

#include <cstring>

#include "tests/support/TestSupport.h"
#include "tests/videosource/GrablineTestSupport.h"
#include "videosource/capture/ScreenContent.h"
#include "videosource/capture/VideoCapturer.h"
#include "videosource/capture/WindowContent.h"
#include "videosource/capture/WindowsResource.h"

using namespace videosource;
using grltest::TestDisplay;

namespace {

class CapturerTest : public ::testing::Test {
protected:
    // A skip in SetUp also keeps the test body from running, so the tests can rely on a display
    // and on resource_.
    void SetUp() override
    {
        if (grltest::Display().empty())
            GTEST_SKIP() << "no Xvfb";
        resource_ = std::make_shared<WindowsResource>();
    }

    // A new factory for each call, so variables set just before take effect. The option has to be
    // set before the factory creates anything.
    std::unique_ptr<IVideoCapturer> Create(std::shared_ptr<IVideoContent> content, CaptureOption option = {})
    {
        VideoCapturerFactory factory(resource_);
        factory.SetOption(option);
        return factory.Create(std::move(content));
    }

    std::shared_ptr<WindowsResource> resource_;
};

// Compares colour bytes (the pad byte of a 24-bit visual is undefined).
void ExpectPixels(const HostPixmap& picture, const std::vector<uint32_t>& expected, int width, int height)
{
    // These checks also guard the loop, which would otherwise read outside a smaller picture. A
    // failed ASSERT leaves only this helper; the calling test goes on.
    ASSERT_EQ(picture.GetResolution(), (Resolution{width, height}));
    ASSERT_EQ(picture.GetPixelFormat(), kFourccBGRA);
    // Stops after five mismatches, so a wholly wrong picture does not flood the output.
    int mismatches = 0;
    for (int y = 0; y < height && mismatches < 5; ++y)
        for (int x = 0; x < width && mismatches < 5; ++x) {
            uint32_t got;
            // Rows are found through the line size, which may be larger than width * 4, whereas
            // `expected` is packed without gaps.
            std::memcpy(&got, picture.GetData() + y * picture.GetLinesize() + x * 4, 4);
            const uint32_t want = expected[static_cast<size_t>(y) * width + x];
            if ((got & 0xFFFFFF) != (want & 0xFFFFFF)) {
                ++mismatches;
                ADD_FAILURE() << "pixel " << x << "," << y << " is " << std::hex << got << " not " << want;
            }
        }
}

TEST_F(CapturerTest, BuildersLogTheirPriorities)
{
    // Must exist before the factory, whose construction is what logs these lines.
    grltest::LogLines log;
    VideoCapturerFactory factory(resource_);
    // Highest priority first. The builders at -1 are listed too, though the cases of the next test
    // show no trial of them.
    EXPECT_EQ(log.Texts("VideoCapturerFactory"),
              (std::vector<std::string>{"Capturer name = DXGI, priority = 95", "Capturer name = GDI_screen, priority = 75",
                                        "Capturer name = GDI_window, priority = 73",
                                        "Capturer name = Magnifier, priority = -1",
                                        "Capturer name = Windows Graphics Capture, priority = -1"}));
}

TEST_F(CapturerTest, ChoiceByPriorityAndEnvironment)
{
    TestDisplay display;
    Window window = display.Create({.x = 10, .y = 10, .width = 64, .height = 48, .title = "target"});
    auto screen = GetScreenContent(0);
    ASSERT_TRUE(screen);
    // A second content for the same monitor carries the exclusion, so the cases using `screen`
    // stay without one.
    auto excluded = GetScreenContent(0);
    excluded->SetExcludeApps({"app.exe"});
    auto target = std::make_shared<WindowsWindowContent>(window);

    struct Case {
        const char* name;
        std::shared_ptr<IVideoContent> content;
        std::vector<std::pair<std::string, const char*>> env;
        CaptureOption option;
        std::vector<std::string> lines;  // CreateInternal's lines, up to ", option = "
        // Both GDI builders make a capturer called "GDI", so only `lines` tells which of them was
        // used.
        const char* chosen;              // capturer name, or null for none
    };
    // Turning acceleration off takes DXGI out of the trial altogether: the cases with this option
    // expect no failure line for it.
    CaptureOption hwOff;
    hwOff.hardware_accelerate = false;
    CaptureOption oneFps;
    oneFps.frame_rate = 1;
    // Forcing lifts a builder to 100, above DXGI's 95, but it can still fail: GDI_window is tried
    // first on a screen, fails, and the usual order resumes. Only the presence of a variable
    // counts, since "" forces and "0" disables. Disabling GDI_screen leaves DXGI and GDI_window,
    // neither of which serves a screen here.
    const Case cases[] = {
        {"screen", screen, {}, {}, {"Fail to create DXGI capturer", "Create GDI_screen capturer"}, "GDI"},
        {"window",
         target,
         {},
         {},
         {"Fail to create DXGI capturer", "Fail to create GDI_screen capturer", "Create GDI_window capturer"},
         "GDI"},
        {"window, hardware acceleration off",
         target,
         {},
         hwOff,
         {"Fail to create GDI_screen capturer", "Create GDI_window capturer"},
         "GDI"},
        {"window at 1 fps: the GDI builders tie and keep their order",
         target,
         {},
         oneFps,
         {"Fail to create DXGI capturer", "Fail to create GDI_screen capturer", "Create GDI_window capturer"},
         "GDI"},
        {"screen, GDI_window forced",
         screen,
         {{"VIDEO_SOURCE_USE_GDI_WINDOW_CAPTURER", ""}},
         {},
         {"GDI_window capturer priority set to 100, only for debug", "Fail to create GDI_window capturer",
          "Fail to create DXGI capturer", "Create GDI_screen capturer"},
         "GDI"},
        {"screen, GDI_screen disabled: nothing left above 0",
         screen,
         {{"VIDEO_SOURCE_DISABLE_GDI_SCREEN_CAPTURER", "0"}},
         {},
         {"Fail to create DXGI capturer", "Fail to create GDI_window capturer"},
         nullptr},
        {"forcing and disabling DXGI at once forces it",
         screen,
         {{"VIDEO_SOURCE_USE_DXGI_CAPTURER", "1"}, {"VIDEO_SOURCE_DISABLE_DXGI_CAPTURER", "1"}},
         {},
         {"DXGI capturer priority set to 100, only for debug", "Fail to create DXGI capturer",
          "Create GDI_screen capturer"},
         "GDI"},
        {"a builder that cannot work is not forced",
         screen,
         {{"VIDEO_SOURCE_USE_WINDOWS_GRAPHICS_CAPTURE_CAPTURER", "1"}},
         {},
         {"Fail to create DXGI capturer", "Create GDI_screen capturer"},
         "GDI"},
        {"screen with exclusions: only the Magnifier could leave windows out, and it is never tried",
         excluded,
         {},
         {},
         {"Fail to create DXGI capturer", "Fail to create GDI_screen capturer", "Fail to create GDI_window capturer"},
         nullptr},
        {"the Magnifier cannot be forced past the working window capturer",
         target,
         {{"VIDEO_SOURCE_USE_MAGNIFIER_CAPTURER", "1"}},
         hwOff,
         {"Fail to create GDI_screen capturer", "Create GDI_window capturer"},
         "GDI"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared inside the loop, so one case's variables are gone before the next case starts.
        std::vector<std::unique_ptr<grltest::ScopedEnv>> env;
        for (const auto& [name, value] : c.env)
            env.push_back(std::make_unique<grltest::ScopedEnv>(name, value));
        // Created after the environment is set and before the factory, so it sees the "priority
        // set to 100" lines as well as the trials.
        grltest::LogLines log;
        auto capturer = Create(c.content, c.option);
        std::vector<std::string> lines;
        // The text from ", option = " on is cut off, as it varies with the case; a line without it
        // is kept whole, because find then returns npos.
        for (auto text : log.Texts("CreateInternal"))
            lines.push_back(text.substr(0, text.find(", option = ")));
        EXPECT_EQ(lines, c.lines);
        // Checked for all cases, including those that end without a capturer.
        EXPECT_FALSE(log.Contains("NO CAPTURER AVAILABLE!!!"));
        if (c.chosen) {
            ASSERT_TRUE(capturer);
            EXPECT_EQ(capturer->GetName(), c.chosen);
            // Compares pointers: the capturer must hold the very content it was given, not an
            // equal one.
            EXPECT_EQ(capturer->GetContent(), c.content);
        } else {
            EXPECT_FALSE(capturer);
        }
    }
}

TEST_F(CapturerTest, ScreenPatternPixelExact)
{
    TestDisplay display;
    const int w = grltest::kScreenWidth, h = grltest::kScreenHeight;
    // Fills the whole screen, so each captured pixel has a known value. override_redirect keeps a
    // window manager from moving or framing it.
    Window cover = display.Create({.width = w, .height = h, .override_redirect = true});
    const auto pattern = grltest::Pattern(w, h, 11);
    display.Put(cover, pattern, w, h);

    CaptureOption noCursor;
    // A pointer drawn into the picture would break the exact comparison.
    noCursor.capture_cursor = false;
    auto capturer = Create(GetScreenContent(0), noCursor);
    ASSERT_TRUE(capturer);
    EXPECT_TRUE(capturer->QueryContentAvailability());
    EXPECT_TRUE(capturer->QueryCapturerAvailability());
    for (int round = 0; round < 2; ++round) {  // the second frame comes from the cached segment
        // The cast gives null both when nothing was captured and when the picture is of another
        // kind.
        auto picture = std::dynamic_pointer_cast<HostPixmap>(capturer->Capture());
        ASSERT_TRUE(picture);
        EXPECT_GT(picture->GetTimestamp(), 0);
        ExpectPixels(*picture, pattern, w, h);
    }
}

TEST_F(CapturerTest, CoveredWindowPatternPixelExact)
{
    TestDisplay display;
    const int w = 320, h = 200;
    Window window = display.Create({.x = 100, .y = 100, .width = w, .height = h, .title = "covered"});
    // Made before the window is painted, so the pattern can only come from the later Capture call.
    auto capturer = Create(std::make_shared<WindowsWindowContent>(window));
    ASSERT_TRUE(capturer);
    const auto pattern = grltest::Pattern(w, h, 5);
    display.Put(window, pattern, w, h);
    // Covers (150,120) to (350,220), wholly inside the target's (100,100) to (420,300). A capturer
    // that copied that area of the screen would pick up this window's pixels.
    display.Create({.x = 150, .y = 120, .width = 200, .height = 100, .title = "on top"});

    // The pointer sits in the middle of the screen, over the window: move it away.
    XWarpPointer(display.get(), None, display.root(), 0, 0, 0, 0, 1200, 700);
    // The painting, the covering window and the pointer move must all have reached the server
    // before the capture.
    display.Sync();
    auto picture = std::dynamic_pointer_cast<HostPixmap>(capturer->Capture());
    ASSERT_TRUE(picture);
    ExpectPixels(*picture, pattern, w, h);
    // Being covered does not make a window unavailable; unmapping it below does.
    EXPECT_TRUE(capturer->QueryContentAvailability());

    XUnmapWindow(display.get(), window);
    display.Sync();
    EXPECT_FALSE(capturer->QueryContentAvailability());
}

TEST_F(CapturerTest, CursorDrawnAtItsHotSpot)
{
    TestDisplay display;
    const int w = grltest::kScreenWidth, h = grltest::kScreenHeight;
    Window cover = display.Create({.width = w, .height = h, .override_redirect = true});
    // All black, so any white pixel found later belongs to the cursor.
    display.Put(cover, std::vector<uint32_t>(static_cast<size_t>(w) * h, 0), w, h);
    // A 16 x 16 white square whose hot spot is (4, 6).
    Pixmap bits = XCreatePixmap(display.get(), display.root(), 16, 16, 1);
    GC gc = XCreateGC(display.get(), bits, 0, nullptr);
    // The pixmap is one bit deep; filling it with 1 sets all 256 bits.
    XSetForeground(display.get(), gc, 1);
    XFillRectangle(display.get(), bits, gc, 0, 0, 16, 16);
    XColor white{}, black{};
    white.red = white.green = white.blue = 0xFFFF;
    // The same bitmap serves as shape and mask, so the whole square is opaque and white, and the
    // black background colour does not show.
    Cursor cursor = XCreatePixmapCursor(display.get(), bits, bits, &white, &black, 4, 6);
    XDefineCursor(display.get(), cover, cursor);
    XWarpPointer(display.get(), None, display.root(), 0, 0, 0, 0, 100, 80);
    display.Sync();

    auto capturer = Create(GetScreenContent(0));
    ASSERT_TRUE(capturer);
    auto picture = std::dynamic_pointer_cast<HostPixmap>(capturer->Capture());
    ASSERT_TRUE(picture);
    // Captures `picture` by reference, so after the second capture it reads the new frame.
    auto colour = [&](int x, int y) {
        uint32_t v;
        std::memcpy(&v, picture->GetData() + y * picture->GetLinesize() + x * 4, 4);
        return v & 0xFFFFFF;
    };
    for (int y = 70; y < 95; ++y)
        for (int x = 90; x < 118; ++x) {
            // The hot spot (4, 6) lies at the pointer (100, 80), so the square starts at (96, 74)
            // and ends before (112, 90). The scanned area reaches beyond it on all sides, so a
            // shift of one pixel in any direction fails.
            const bool inside = x >= 96 && x < 112 && y >= 74 && y < 90;
            ASSERT_EQ(colour(x, y), inside ? 0xFFFFFFu : 0u) << x << "," << y;
        }

    // Without the cursor the picture stays black there.
    capturer->SetCaptureCursor(false);
    picture = std::dynamic_pointer_cast<HostPixmap>(capturer->Capture());
    ASSERT_TRUE(picture);
    // The pointer is still at (100, 80), which was white in the first picture.
    EXPECT_EQ(colour(100, 80), 0u);
    XFreeCursor(display.get(), cursor);
    XFreeGC(display.get(), gc);
    XFreePixmap(display.get(), bits);
}

TEST_F(CapturerTest, WindowThatIsGoneOrEmptyGetsNoCapturer)
{
    TestDisplay display;
    Window window = display.Create({.title = "short-lived"});
    // Built while the window still exists, so it is creating the capturer that meets the missing
    // window.
    auto content = std::make_shared<WindowsWindowContent>(window);
    XDestroyWindow(display.get(), window);
    // Without this the destroy request could still be queued on this connection when the capturer
    // looks at the window.
    display.Sync();
    grltest::LogLines log;
    EXPECT_FALSE(Create(content));
    // Shows that GDI_window was really tried and failed, rather than being left out of the trial.
    EXPECT_TRUE(log.Contains("Fail to create GDI_window capturer"));
}

}  // namespace
