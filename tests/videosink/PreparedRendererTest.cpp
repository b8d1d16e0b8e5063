// The renderer made ahead: a program that keeps one gets, for its next video
// window, a renderer made on a hidden window of its own, which must draw in
// the window that takes it exactly what a renderer made for that window
// draws; the next one is made after each take, windows of another visual
// make it follow theirs, and none is handed out after the end.
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "VsTestSupport.h"
#include "videosink/OpenGlRenderer.h"
#include "videosink/VidsinkApi.h"

// Last: Xlib's macros (None, Bool) clash with names of the headers above.
#include <GL/glx.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

const char kMade[] = "A renderer is made ahead";
const char kTaken[] = "takes the renderer made ahead";

// A picture of four colours in quadrants, 322 x 182 (no power of two), in
// limited-range BT.601: red, green, blue and white.
struct Quadrants {
    static constexpr uint32_t kWidth = 322, kHeight = 182;
    std::vector<uint8_t> y, u, v;

    Quadrants() : y(kWidth * kHeight), u(kWidth * kHeight / 4), v(kWidth * kHeight / 4)
    {
        const uint8_t yuv[4][3] = {{81, 90, 240}, {145, 54, 34}, {41, 240, 110}, {235, 128, 128}};
        for (uint32_t row = 0; row < kHeight; ++row)
            for (uint32_t col = 0; col < kWidth; ++col) {
                const int q = (row >= kHeight / 2 ? 2 : 0) + (col >= kWidth / 2 ? 1 : 0);
                y[row * kWidth + col] = yuv[q][0];
                if (row % 2 == 0 && col % 2 == 0) {
                    u[(row / 2) * (kWidth / 2) + col / 2] = yuv[q][1];
                    v[(row / 2) * (kWidth / 2) + col / 2] = yuv[q][2];
                }
            }
    }

    videosink::VideoFrame Frame() const
    {
        videosink::VideoFrame frame;
        frame.width = kWidth;
        frame.height = kHeight;
        frame.y = y.data();
        frame.stride_y = kWidth;
        frame.u = u.data();
        frame.stride_u = kWidth / 2;
        frame.v = v.data();
        frame.stride_v = kWidth / 2;
        return frame;
    }
};

// The pixels of a window at a grid of points inside each quadrant and across
// the picture's middle lines.
std::vector<uint32_t> Sample(vstest::Xvfb& x, uint32_t window, int width, int height)
{
    std::vector<uint32_t> pixels;
    for (int py = 2; py < height; py += height / 9)
        for (int px = 2; px < width; px += width / 11)
            pixels.push_back(x.Pixel(window, px, py));
    return pixels;
}

bool WaitForLines(const char* text, int count)
{
    return kstest::WaitUntil([&] { return vstest::SinkLogCapture::Get().Count(text) >= count; },
                             std::chrono::seconds(30));
}

class RendererMadeAhead : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string why;
        x_ = vstest::Xvfb::Get(&why);
        if (!x_)
            GTEST_SKIP() << "no X server: " << why;
        vstest::SinkLogCapture::Get().Clear();
    }

    void TearDown() override { videosink::OpenGlRenderer::EndPrepared(); }

    // What `renderer` draws of the quadrants in `window`, filled.
    std::vector<uint32_t> Draw(videosink::IVideoRenderer& renderer, uint32_t window, int width, int height)
    {
        renderer.SetAspectRatioMode(FillWindow);
        const Quadrants picture;
        EXPECT_TRUE(renderer.Render(picture.Frame()));
        return Sample(*x_, window, width, height);
    }

    vstest::Xvfb* x_ = nullptr;
};

TEST_F(RendererMadeAhead, TheNextWindowsTakeOneEachAndDrawWhatAWindowsOwnRendererDraws)
{
    // The references: renderers made for their windows, at the picture's own
    // size and at twice it (the two filter choices a filled window takes).
    struct Size {
        int width, height;
    };
    const Size sizes[] = {{static_cast<int>(Quadrants::kWidth), static_cast<int>(Quadrants::kHeight)},
                          {2 * static_cast<int>(Quadrants::kWidth), 2 * static_cast<int>(Quadrants::kHeight)}};
    std::vector<std::vector<uint32_t>> expected;
    for (const Size& size : sizes) {
        const uint32_t window = x_->CreateWindow(size.width, size.height);
        auto own = videosink::OpenGlRenderer::Builder().Create(window);
        ASSERT_NE(own, nullptr) << "no OpenGL on the test display";
        expected.push_back(Draw(*own, window, size.width, size.height));
    }
    ASSERT_EQ(vstest::SinkLogCapture::Get().Count(kTaken), 0) << "taken before any was kept";

    videosink::OpenGlRenderer::KeepOnePrepared();
    for (size_t i = 0; i < 2; ++i) {
        ASSERT_TRUE(WaitForLines(kMade, static_cast<int>(i + 1))) << "renderer " << i + 1 << " is never made ahead";
        const Size& size = sizes[i];
        const uint32_t window = x_->CreateWindow(size.width, size.height);
        auto taken = videosink::OpenGlRenderer::Builder().Create(window);
        ASSERT_NE(taken, nullptr);
        EXPECT_EQ(vstest::SinkLogCapture::Get().Count(kTaken), static_cast<int>(i + 1))
            << "window " << i + 1 << " did not take the renderer made ahead";
        EXPECT_EQ(Draw(*taken, window, size.width, size.height), expected[i])
            << "the renderer made ahead draws otherwise in window " << i + 1;
    }

    // After the end no window takes one, and the one made for the third is gone.
    ASSERT_TRUE(WaitForLines(kMade, 3));
    videosink::OpenGlRenderer::EndPrepared();
    const uint32_t window = x_->CreateWindow(sizes[0].width, sizes[0].height);
    auto own = videosink::OpenGlRenderer::Builder().Create(window);
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(vstest::SinkLogCapture::Get().Count(kTaken), 2);
    EXPECT_EQ(Draw(*own, window, sizes[0].width, sizes[0].height), expected[0]);
}

// Windows of another visual than the one foreseen cannot carry the context
// made ahead: such a window gets a renderer of its own, the next one is made
// for its visual and taken by the next window of it; keeping one like a
// given window makes it for that window's visual.
TEST_F(RendererMadeAhead, ItFollowsTheVisualOfTheWindowsThatCome)
{
    Display* display = x_->display();
    const int screen = DefaultScreen(display);
    // A double-buffered GL visual other than the default one, as toolkits
    // choose for their windows.
    const VisualID defaultVisual = XVisualIDFromVisual(DefaultVisual(display, screen));
    const int wanted[] = {GLX_X_RENDERABLE, True, GLX_DRAWABLE_TYPE, GLX_WINDOW_BIT, GLX_RENDER_TYPE, GLX_RGBA_BIT,
                          GLX_DOUBLEBUFFER, True, GLX_RED_SIZE, 8, GLX_GREEN_SIZE, 8, GLX_BLUE_SIZE, 8, None};
    int count = 0;
    GLXFBConfig* configs = glXChooseFBConfig(display, screen, wanted, &count);
    XVisualInfo* other = nullptr;
    for (int i = 0; configs && i < count && !other; ++i) {
        XVisualInfo* visual = glXGetVisualFromFBConfig(display, configs[i]);
        if (visual && visual->visualid != defaultVisual && visual->depth == 24 && visual->c_class == TrueColor)
            other = visual;
        else if (visual)
            XFree(visual);
    }
    if (configs)
        XFree(configs);
    if (!other)
        GTEST_SKIP() << "the test display has a single GL visual";
    auto otherWindow = [&] {
        XSetWindowAttributes set{};
        set.colormap = XCreateColormap(display, RootWindow(display, screen), other->visual, AllocNone);
        set.border_pixel = 0;
        set.background_pixel = 0;
        const Window w = XCreateWindow(display, RootWindow(display, screen), 0, 0, 200, 100, 0, other->depth,
                                       InputOutput, other->visual, CWColormap | CWBorderPixel | CWBackPixel, &set);
        XMapWindow(display, w);
        XSync(display, False);
        return static_cast<uint32_t>(w);
    };
    auto& log = vstest::SinkLogCapture::Get();

    videosink::OpenGlRenderer::KeepOnePrepared();  // for the default visual
    ASSERT_TRUE(WaitForLines(kMade, 1));
    const uint32_t first = otherWindow();
    auto own = videosink::OpenGlRenderer::Builder().Create(first);
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(log.Count(kTaken), 0) << "a window of another visual took it";
    const std::vector<uint32_t> expected = Draw(*own, first, 200, 100);
    own.reset();

    ASSERT_TRUE(WaitForLines(kMade, 2)) << "none is made for the windows' visual";
    const uint32_t second = otherWindow();
    auto taken = videosink::OpenGlRenderer::Builder().Create(second);
    ASSERT_NE(taken, nullptr);
    EXPECT_EQ(log.Count(kTaken), 1) << "the next window of that visual did not take the one made for it";
    EXPECT_EQ(Draw(*taken, second, 200, 100), expected);
    taken.reset();

    // Kept like a window of the default visual: made for that one again.
    ASSERT_TRUE(WaitForLines(kMade, 3));
    const uint32_t plain = x_->CreateWindow(200, 100);
    videosink::OpenGlRenderer::KeepOnePrepared(plain);
    ASSERT_TRUE(WaitForLines(kMade, 4));
    const uint32_t third = x_->CreateWindow(200, 100);
    auto again = videosink::OpenGlRenderer::Builder().Create(third);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(log.Count(kTaken), 2) << "a window like the one given did not take it";

    // Kept for another visual while one is being made for the old one: the
    // one made for nothing is dropped, and windows of the new visual soon
    // find one made for theirs.
    again.reset();
    videosink::OpenGlRenderer::EndPrepared();
    videosink::OpenGlRenderer::KeepOnePrepared(plain);
    videosink::OpenGlRenderer::KeepOnePrepared(first);
    bool took = false;
    for (int attempt = 0; attempt < 100 && !took; ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const uint32_t w = otherWindow();
        auto r = videosink::OpenGlRenderer::Builder().Create(w);
        ASSERT_NE(r, nullptr);
        took = log.Count(kTaken) == 3;
        XDestroyWindow(display, w);
    }
    EXPECT_TRUE(took) << "no renderer is made for the visual kept last";
    XFree(other);
}

}  // namespace
