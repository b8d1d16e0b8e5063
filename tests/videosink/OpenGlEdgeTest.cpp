// The OpenGL renderer's picture edges: decoders hand over rows longer than
// the picture (stride padding). Whatever the padding holds must never show
// at the picture's left or right edge, whether the picture is drawn at its
// own size or scaled up.
#include <cstdlib>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "VsTestSupport.h"
#include "videosink/OpenGlRenderer.h"
#include "videosink/VidsinkApi.h"

namespace {

struct EdgeCase {
    int windowW, windowH;  // the picture is 302 x 200; the window fills with it
};

// A picture record over planes the caller keeps; U and V share one stride.
videosink::VideoFrame Picture(uint32_t width, uint32_t height, const std::vector<uint8_t>& y, uint32_t strideY,
                              const std::vector<uint8_t>& u, const std::vector<uint8_t>& v, uint32_t strideC)
{
    videosink::VideoFrame frame;
    frame.width = width;
    frame.height = height;
    frame.y = y.data();
    frame.stride_y = strideY;
    frame.u = u.data();
    frame.stride_u = strideC;
    frame.v = v.data();
    frame.stride_v = strideC;
    return frame;
}

class OpenGlEdges : public ::testing::TestWithParam<EdgeCase> {};

TEST_P(OpenGlEdges, StridePaddingStaysOutOfThePicture)
{
    std::string why;
    vstest::Xvfb* x = vstest::Xvfb::Get(&why);
    if (!x)
        GTEST_SKIP() << "no X server: " << why;
    const EdgeCase c = GetParam();
    const uint32_t window = x->CreateWindow(c.windowW, c.windowH);
    std::unique_ptr<videosink::IVideoRenderer> renderer = videosink::OpenGlRenderer::Builder().Create(window);
    ASSERT_NE(renderer, nullptr) << "no OpenGL on the test display";
    renderer->SetAspectRatioMode(FillWindow);

    // A mid grey picture (Y 180, neutral chroma) whose padding bytes are 0:
    // zero luma and chroma convert to a saturated green.
    const uint32_t width = 302, height = 200, strideY = 384, strideC = 192;
    std::vector<uint8_t> y(strideY * height, 0), u(strideC * height / 2, 0), v(strideC * height / 2, 0);
    for (uint32_t row = 0; row < height; ++row)
        std::fill_n(y.begin() + row * strideY, width, 180);
    for (uint32_t row = 0; row < height / 2; ++row) {
        std::fill_n(u.begin() + row * strideC, (width + 1) / 2, 128);
        std::fill_n(v.begin() + row * strideC, (width + 1) / 2, 128);
    }
    ASSERT_TRUE(renderer->Render(Picture(width, height, y, strideY, u, v, strideC)));
    renderer->Refresh();

    for (int px : {0, 1, c.windowW / 2, c.windowW - 2, c.windowW - 1}) {
        for (int py : {0, c.windowH / 2, c.windowH - 1}) {
            const uint32_t rgb = x->Pixel(window, px, py);
            const int r = (rgb >> 16) & 0xff, g = (rgb >> 8) & 0xff, b = rgb & 0xff;
            EXPECT_TRUE(std::abs(r - g) < 12 && std::abs(g - b) < 12 && g > 140)
                << "(" << px << ", " << py << ") is " << std::hex << rgb << ", not grey";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Table, OpenGlEdges,
                         ::testing::Values(EdgeCase{302, 200}, EdgeCase{906, 600}, EdgeCase{151, 100}));

// A picture drawn at its own size is sampled texel for texel. When the next
// picture is smaller and the filled window keeps the placement, the new one
// is enlarged and must be filtered, not blown up into blocks.
TEST(OpenGlScaling, APictureOfANewSizeInTheSameWindowIsFiltered)
{
    std::string why;
    vstest::Xvfb* x = vstest::Xvfb::Get(&why);
    if (!x)
        GTEST_SKIP() << "no X server: " << why;
    const int windowW = 200, windowH = 100;
    const uint32_t window = x->CreateWindow(windowW, windowH);
    std::unique_ptr<videosink::IVideoRenderer> renderer = videosink::OpenGlRenderer::Builder().Create(window);
    ASSERT_NE(renderer, nullptr) << "no OpenGL on the test display";
    renderer->SetAspectRatioMode(FillWindow);

    // Black on the left half, white on the right, neutral chroma.
    auto render = [&](uint32_t width, uint32_t height) {
        std::vector<uint8_t> y(width * height), u(width * height / 4, 128), v(width * height / 4, 128);
        for (uint32_t row = 0; row < height; ++row)
            for (uint32_t col = 0; col < width; ++col)
                y[row * width + col] = col < width / 2 ? 16 : 235;
        ASSERT_TRUE(renderer->Render(Picture(width, height, y, width, u, v, width / 2)));
    };
    render(windowW, windowH);
    render(windowW / 4, windowH / 4);  // shown four times its size
    renderer->Refresh();

    int between = 0;
    for (int px = windowW / 2 - 8; px < windowW / 2 + 8; ++px) {
        const int g = (x->Pixel(window, px, windowH / 2) >> 8) & 0xff;
        between += g > 30 && g < 225;
    }
    EXPECT_GE(between, 2) << "the edge between black and white is a hard step: the enlarged picture is not filtered";
}

}  // namespace
