// True colours: a pattern of flat patches (black, white, red, green, blue,
// grey) encoded by x264 with each matrix and range a sender may use, decoded
// and drawn by the real decoder and OpenGL renderer in an Xvfb window, and
// compared patch by patch with ffmpeg's own decode of the same clip to RGB.
#include <cstdlib>
#include <sstream>

#include <gtest/gtest.h>

#include "VsTestSupport.h"
#include "tests/support/Processes.h"
#include "tests/support/TestSupport.h"
#include "videosink/VidsinkApi.h"

namespace {

constexpr int kPatch = 64;  // patches of 64 x 64, three per row, two rows
constexpr int kWidth = 3 * kPatch, kHeight = 2 * kPatch;
const char* const kPatchNames[6] = {"black", "white", "red", "green", "blue", "grey"};
const char* const kPatchColours[6] = {"0x000000", "0xFFFFFF", "0xFF0000", "0x00FF00", "0x0000FF", "0x808080"};

struct ColourCase {
    const char* name;
    const char* colorspace;  // as x264 tags the stream; empty: the stream says nothing
    const char* range;       // "tv" (limited) or "pc" (full); empty: unspecified
    const char* matrix;      // what the pattern's RGB is converted with before encoding
};

std::ostream& operator<<(std::ostream& out, const ColourCase& c)
{
    return out << c.name;
}

// The pattern is made in RGB and converted to YUV with the case's matrix and
// range, so that each case stores different samples for the same colours.
std::string MakePatchClip(const std::string& folder, const ColourCase& c)
{
    std::string graph;
    for (int i = 0; i < 6; ++i)
        graph += std::string("color=") + kPatchColours[i] + ":s=64x64:r=30,format=rgb24[p" + std::to_string(i) + "];";
    const std::string outRange = std::string(c.range) == "pc" ? "full" : "tv";
    graph += "[p0][p1][p2]hstack=3[top];[p3][p4][p5]hstack=3[bottom];[top][bottom]vstack,scale=out_color_matrix=" +
             std::string(c.matrix) + ":out_range=" + outRange + ",format=yuv420p[out]";
    const std::string path = folder + "/patches_" + c.name + ".h264";
    std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y",
                                     "-filter_complex", graph, "-map", "[out]", "-frames:v", "3",
                                     "-c:v", "libx264", "-preset", "ultrafast", "-bf", "0",
                                     "-x264-params", "aud=1"};
    if (*c.colorspace) {
        for (const char* flag : {"-colorspace", "-color_primaries", "-color_trc"}) {
            argv.push_back(flag);
            argv.push_back(c.colorspace);
        }
    }
    if (*c.range) {
        argv.push_back("-color_range");
        argv.push_back(c.range);
    }
    for (const std::string& a : {std::string("-f"), std::string("h264"), path})
        argv.push_back(a);
    return kstest::RunProgram(argv) == 0 ? path : std::string();
}

// ffmpeg's own decode of the first picture, as packed RGB rows.
std::vector<uint8_t> ReferenceRgb(const std::string& folder, const std::string& clip)
{
    const std::string out = folder + "/reference.rgb";
    if (kstest::RunProgram({"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-i", clip,
                            "-frames:v", "1", "-pix_fmt", "rgb24", "-f", "rawvideo", out}) != 0)
        return {};
    return vstest::ReadBytes(out);
}

int Channel(uint32_t rgb, int shift)
{
    return static_cast<int>((rgb >> shift) & 0xFF);
}

class Colours : public ::testing::TestWithParam<ColourCase> {};

TEST_P(Colours, EveryPatchMatchesFfmpegsOwnDecode)
{
    std::string why;
    vstest::Xvfb* x = vstest::Xvfb::Get(&why);
    if (!x)
        GTEST_SKIP() << "no X server: " << why;
    kstest::TempFolders folders;
    const std::string clip = MakePatchClip(folders.root(), GetParam());
    ASSERT_FALSE(clip.empty()) << "ffmpeg could not make the clip";
    const std::vector<uint8_t> reference = ReferenceRgb(folders.root(), clip);
    ASSERT_EQ(reference.size(), static_cast<size_t>(kWidth) * kHeight * 3);

    const uint32_t window = x->CreateWindow(kWidth, kHeight);
    VidsinkApi api;
    api.SetAspectRatioMode(FillWindow);
    api.SetCodec("h264");
    api.SetWindowId(window);
    ASSERT_TRUE(api.Open());
    for (const auto& unit : vstest::SplitAccessUnits(vstest::ReadBytes(clip)))
        while (!api.TryFeedData(unit.data(), static_cast<uint32_t>(unit.size()))) {
        }
    ASSERT_TRUE(kstest::WaitUntil([&] { return api.GrabImage().width == kWidth; }));
    const VskImage grab = api.GrabImage();

    for (int i = 0; i < 6; ++i) {
        const int px = (i % 3) * kPatch + kPatch / 2, py = (i / 3) * kPatch + kPatch / 2;
        const uint8_t* want = &reference[(static_cast<size_t>(py) * kWidth + px) * 3];
        const uint32_t shown = x->Pixel(window, px, py);
        const uint32_t grabbed = vstest::Rgb565At(grab.bytes, grab.stride, px, py);
        std::ostringstream where;
        where << kPatchNames[i] << ": ffmpeg (" << int(want[0]) << ", " << int(want[1]) << ", " << int(want[2])
              << "), shown (" << Channel(shown, 16) << ", " << Channel(shown, 8) << ", " << Channel(shown, 0)
              << "), grabbed (" << Channel(grabbed, 16) << ", " << Channel(grabbed, 8) << ", " << Channel(grabbed, 0)
              << ")";
        for (int c = 0; c < 3; ++c) {
            const int shift = 16 - 8 * c;
            EXPECT_LE(std::abs(Channel(shown, shift) - want[c]), 3) << where.str();
            // The grab keeps 5 bits of red and blue, 6 of green (cut, not rounded).
            const int step = c == 1 ? 4 : 8;
            EXPECT_LE(std::abs(Channel(grabbed, shift) - want[c]), 3 + step - 1) << where.str();
        }
    }
    api.Close();
}

INSTANTIATE_TEST_SUITE_P(Table, Colours,
                         ::testing::Values(ColourCase{"Bt601Limited", "smpte170m", "tv", "bt601"},
                                           ColourCase{"Bt709Limited", "bt709", "tv", "bt709"},
                                           ColourCase{"Bt601Full", "smpte170m", "pc", "bt601"},
                                           ColourCase{"Bt709Full", "bt709", "pc", "bt709"},
                                           ColourCase{"Unspecified", "", "", "bt601"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
