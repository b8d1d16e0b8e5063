// Pixel-format geometry, the option records and the frame wait times: pure
// functions, checked as tables.
#include <gtest/gtest.h>  // before X11, whose macros clash with its names

#include "tests/videosource/GrablineTestSupport.h"
#include "videosource/capture/PixelFormat.h"
#include "videosource/pipeline/FrameWaitTimeGenerator.h"
#include "videosource/pipeline/Options.h"

using namespace videosource;

namespace {

// A code outside the format tables, to drive the unsupported path.
const Fourcc kUnknown = MakeFourcc('X', 'X', 'X', 'X');

TEST(PixelFormat, LineSizesCountsAndDataSizes)
{
    // `alignment` applies to the width in pixels, not to the line in bytes. The AYUV row shows it:
    // a width of 3 aligned to 4 makes 4 pixels of 4 bytes, 16, whereas 12 bytes would already be a
    // multiple of 4.
    struct Case {
        const char* name;
        Fourcc fourcc;
        uint32_t width;
        uint8_t alignment;
        uint16_t height;
        uint16_t linesize;
        Planes16 linesizes;
        Planes16 linecounts;
        uint32_t dataSize;
    };
    // In the aligned NV12 row 1921 is rounded up to 1936, and the odd height of 1081 gives 540
    // chroma lines, rounded down, so the size is 1936 * (1081 + 540). MONO packs eight pixels into
    // a byte, 33 / 8 = 4 rounded down, and has two planes: 4 * 64 * 2 = 512.
    const Case cases[] = {
        {"BGRA 1920", kFourccBGRA, 1920, 1, 1080, 7680, {7680, 0, 0, 0}, {1080, 0, 0, 0}, 7680u * 1080},
        {"NV12 aligned", kFourccNV12, 1921, 16, 1081, 1936, {1936, 1936, 0, 0}, {1081, 540, 0, 0}, 1936u * 1621},
        {"NV12 1920", kFourccNV12, 1920, 1, 1080, 1920, {1920, 1920, 0, 0}, {1080, 540, 0, 0}, 3110400},
        {"I444", kFourccI444, 1920, 1, 1080, 1920, {1920, 1920, 1920, 0}, {1080, 1080, 1080, 0}, 6220800},
        {"YUY2", kFourccYUY2, 640, 1, 480, 1280, {1280, 0, 0, 0}, {480, 0, 0, 0}, 1280u * 480},
        {"AYUV", kFourccAYUV, 3, 4, 2, 16, {16, 0, 0, 0}, {2, 0, 0, 0}, 32},
        {"MONO", kFourccMONO, 33, 1, 64, 4, {4, 4, 0, 0}, {64, 64, 0, 0}, 512},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The computed line size is passed on to the later calls, so a wrong one fails those
        // checks as well.
        const uint16_t linesize = CalcLinesize(c.width, c.alignment, c.fourcc);
        EXPECT_EQ(linesize, c.linesize);
        EXPECT_EQ(CalcLinesizes(linesize, c.fourcc), c.linesizes);
        EXPECT_EQ(CalcLinecounts(c.height, c.fourcc), c.linecounts);
        EXPECT_EQ(CalcDataSize(linesize, c.height, c.fourcc), c.dataSize);
    }
}

TEST(PixelFormat, UnknownFormatGivesEmptyPlanesAndOneCriticalLinePerFunction)
{
    grltest::LogLines log;
    EXPECT_EQ(CalcLinesize(100, 1, kUnknown), 0);
    EXPECT_EQ(CalcLinesizes(100, kUnknown), (Planes16{0, 0, 0, 0}));
    EXPECT_EQ(CalcLinecounts(100, kUnknown), (Planes16{0, 0, 0, 0}));
    // Three calls, three lines: one with the first wording and two with the second. The results
    // are zeros, not exceptions.
    EXPECT_EQ(log.Count("Unsupported"), 1u);
    EXPECT_EQ(log.Count("Not support"), 2u);
    for (const auto& line : log.All())
        EXPECT_EQ(line.level, LogLevel::Critical);
}

TEST(PixelFormat, TablesAndReverseLookups)
{
    EXPECT_EQ(FourccToString(kFourccNV12), "NV12");
    // The first letter sits in the lowest byte: 'B' is 0x42 at the bottom and 'A' is 0x41 at the
    // top.
    EXPECT_EQ(kFourccBGRA, 0x41524742u);
    EXPECT_EQ(kFourccMONO, 0x4F4E4F4Du);
    EXPECT_EQ(DxgiFormatToFourcc(DXGI_FORMAT_NV12), kFourccNV12);
    EXPECT_EQ(FourccToDxgiFormat(kFourccYUY2), static_cast<uint32_t>(DXGI_FORMAT_YUY2));
    // The lookups treat a missing entry differently: this one returns DXGI_FORMAT_UNKNOWN, while
    // FourccToX264Csp throws, so its callers must pass a format it knows.
    EXPECT_EQ(FourccToDxgiFormat(kFourccI444), static_cast<uint32_t>(DXGI_FORMAT_UNKNOWN));
    EXPECT_EQ(FourccToX264Csp(kFourccYUY2), 9);
    EXPECT_THROW(FourccToX264Csp(kFourccBGRA), std::out_of_range);
    EXPECT_EQ(DxgiRotationToQuarterTurns(DXGI_MODE_ROTATION_ROTATE270), 3);
    EXPECT_EQ(QuarterTurnsToDxgiRotation(0), static_cast<uint32_t>(DXGI_MODE_ROTATION_IDENTITY));
    EXPECT_EQ(QuarterTurnsToDxgiRotation(2), static_cast<uint32_t>(DXGI_MODE_ROTATION_ROTATE180));
    // A number of turns outside the table falls back to identity.
    EXPECT_EQ(QuarterTurnsToDxgiRotation(9), static_cast<uint32_t>(DXGI_MODE_ROTATION_IDENTITY));
}

TEST(Geometry, RotationsIntersectionsAndFits)
{
    // Rectangles are left, top, width, height, inside a 100 x 200 area. Three turns give left =
    // 200 - 20 - 40 = 140 and top = 10; one turn gives left = 20 and top = 100 - 10 - 30 = 60. Odd
    // turns swap width and height.
    EXPECT_EQ(RotateRect({10, 20, 30, 40}, 100, 200, 3), (Rect{140, 10, 40, 30}));
    EXPECT_EQ(RotateRect({10, 20, 30, 40}, 100, 200, 1), (Rect{20, 60, 40, 30}));
    EXPECT_EQ(RotateRect({10, 20, 30, 40}, 100, 200, 2), (Rect{60, 140, 30, 40}));
    // A point names a pixel, so the far edge is 100 - 1 = 99, unlike the rectangles above.
    EXPECT_EQ(RotatePoint(0, 0, 100, 200, 1), (Point{0, 99}));
    EXPECT_EQ(RotatePoint(5, 7, 100, 200, 5), (Point{0, 0}));
    EXPECT_EQ(RotateSize(1920, 1080, 3), (Resolution{1080, 1920}));
    // Turns are not reduced modulo 4: four turns yield an empty size, not the original one.
    EXPECT_EQ(RotateSize(1920, 1080, 4), (Resolution{0, 0}));

    // Rectangles that only touch keep their position and height with a width of 0, while a gap of
    // one pixel gives all zeros. A caller must test for an empty area, not compare with a zero
    // rectangle.
    EXPECT_EQ(IntersectRect({0, 0, 100, 100}, {100, 0, 10, 10}), (Rect{100, 0, 0, 10}));
    EXPECT_EQ(IntersectRect({0, 0, 100, 100}, {101, 0, 10, 10}), (Rect{0, 0, 0, 0}));
    EXPECT_EQ(IntersectRect({0, 0, 100, 100}, {-5, -5, 24, 24}), (Rect{0, 0, 19, 19}));

    // Weight 0 returns the first value and 255 exactly the second, so full opacity loses nothing.
    EXPECT_EQ(BlendByte(10, 200, 0), 10);
    EXPECT_EQ(BlendByte(10, 200, 255), 200);
    EXPECT_EQ(BlendByte(0, 255, 128), 128);

    struct Fit {
        Resolution size, max, expected;
    };
    // Sizes are only ever reduced, by the tighter side: 2000 x 1000 is limited by width to 1920 x
    // 960, and 2560 x 1600 by height, 1600 * 0.675 = 1080, to 1728 wide.
    const Fit fits[] = {
        {{3840, 2160}, {1920, 1080}, {1920, 1080}},
        {{1000, 1000}, {1920, 1080}, {1000, 1000}},
        {{2000, 1000}, {1920, 1080}, {1920, 960}},
        {{2560, 1600}, {1920, 1080}, {1728, 1080}},
        // A negative limit is no size at all, never a wrapped huge one.
        {{1920, 1080}, {-1, 1080}, {0, 0}},
    };
    for (const auto& f : fits)
        EXPECT_EQ(ScaleToFit(f.size, f.max), f.expected) << f.size.width << "x" << f.size.height;

    // A size close to the target is brought to its aspect ratio: 1918 * 1080 / 1920 = 1078.9,
    // giving 1078. The square one is too far off and stays as it is.
    EXPECT_EQ(SnapResolution({1918, 1080}, {1920, 1080}, 0.95f), (Resolution{1918, 1078}));
    EXPECT_EQ(SnapResolution({1080, 1080}, {1920, 1080}, 0.95f), (Resolution{1080, 1080}));
    EXPECT_TRUE(IsSameAspectRatio(1920, 1080, 1280, 720));
    EXPECT_FALSE(IsSameAspectRatio(1920, 1080, 1920, 1200));
    // The smaller box lies within the larger: 5000 shared out of 10000 covered.
    EXPECT_FLOAT_EQ(CalcIou(100, 100, 50, 100), 0.5f);
}

TEST(Options, DefaultsAndTexts)
{
    const VideoSourceOption option;
    EXPECT_TRUE(option.IsValid());
    // The texts are compared in full, spacing included, so rewording one means changing it here.
    EXPECT_EQ(option.capture.ToString(), "frame_rate = 30, capture_cursor = true, hardware accelerate = true");
    EXPECT_EQ(option.encode.ToString(),
              "bitrate = 0, max_bitrate = 0, frame_rate = 30, min_frame_rate = 0, hd mode = false, hardware "
              "accelerate = true, max_resolution = 1920 x 1080");
    const EncoderCapability request{kFourccH264, kFourccNV12, 1920, 1080, 30};
    EXPECT_EQ(request.ToString(),
              "[codec = H264, pixfmt = NV12, max_width = 1920, max_height= 1080, max_frame_rate = 30]");
}

TEST(Options, Validity)
{
    struct CaptureCase {
        bool cursor;
        uint32_t rate;
        bool valid;
    };
    // A rate of 0 passes and 144 is the highest allowed. Switching the cursor off alone makes the
    // option invalid.
    for (const auto& c : {CaptureCase{false, 30, false}, CaptureCase{true, 145, false}, CaptureCase{true, 144, true},
                          CaptureCase{true, 0, true}}) {
        CaptureOption o;
        o.capture_cursor = c.cursor;
        o.frame_rate = c.rate;
        EXPECT_EQ(o.IsValid(), c.valid) << o.ToString();
    }

    struct EncodeCase {
        const char* name;
        void (*change)(EncodeOption&);
        bool valid;
    };
    // Each change is applied to a fresh default option, so one field decides the result; a minimum
    // of 31 fails against the default rate of 30. A width of 0 is refused but a negative one is
    // accepted here, and ScaleToFit answers such a limit with 0 x 0.
    const EncodeCase cases[] = {
        {"bitrate 102400", [](EncodeOption& o) { o.bitrate = 102400; }, true},
        {"bitrate 102401", [](EncodeOption& o) { o.bitrate = 102401; }, false},
        {"max bitrate 102401", [](EncodeOption& o) { o.max_bitrate = 102401; }, false},
        {"min above rate", [](EncodeOption& o) { o.min_frame_rate = 31; }, false},
        {"rate 145", [](EncodeOption& o) { o.frame_rate = 145; }, false},
        {"rate 0", [](EncodeOption& o) { o.frame_rate = 0; }, true},
        {"10000 x 10000", [](EncodeOption& o) { o.max_resolution = {10000, 10000}; }, true},
        {"10001 wide", [](EncodeOption& o) { o.max_resolution = {10001, 1080}; }, false},
        {"0 wide", [](EncodeOption& o) { o.max_resolution = {0, 1080}; }, false},
        {"negative wide", [](EncodeOption& o) { o.max_resolution = {-5, 1080}; }, true},
    };
    for (const auto& c : cases) {
        EncodeOption o;
        c.change(o);
        EXPECT_EQ(o.IsValid(), c.valid) << c.name;
    }
    EncodeOption a, b;
    b.max_resolution = {1280, 720};
    EXPECT_NE(a, b);
}

TEST(FrameWaitTime, Sequences)
{
    struct Case {
        const char* name;
        int frameRate;     // -1: keep
        int minFrameRate;  // -1: keep
        uint32_t defaultWait, maxWait, counter;
    };
    // The default wait is 1000000 / rate + 10000, capped at the maximum wait: 33333 + 10000 =
    // 43333 at 30, and 6944 + 10000 = 16944 at 144. A minimum rate sets the maximum wait, 1000000
    // / 30 = 33333 in the second row, which then caps the default as well. The counter is half the
    // rate, rounded down.
    const Case cases[] = {
        {"defaults", -1, -1, 43333, 1000000, 15},
        {"min 60 stored as 30", -1, 60, 33333, 33333, 15},
        {"144", 144, -1, 16944, 1000000, 72},
        {"1", 1, -1, 1000000, 1000000, 0},
        {"0", 0, -1, 1000000, 1000000, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FrameWaitTimeGenerator g;
        // Skipping the setter for -1 leaves the generator's initial values under test.
        if (c.frameRate >= 0)
            g.SetFrameRate(static_cast<uint32_t>(c.frameRate));
        if (c.minFrameRate >= 0)
            g.SetMinFrameRate(static_cast<uint32_t>(c.minFrameRate));
        EXPECT_EQ(g.default_wait(), c.defaultWait);
        EXPECT_EQ(g.max_wait(), c.maxWait);
        // The default wait is handed out `counter` times, then the maximum until Reset refills the
        // counter.
        for (uint32_t i = 0; i < c.counter; ++i)
            ASSERT_EQ(g.Next(), c.defaultWait) << i;
        EXPECT_EQ(g.Next(), c.maxWait);
        EXPECT_EQ(g.Next(), c.maxWait);
        g.Reset();
        EXPECT_EQ(g.counter(), c.counter);
    }
    FrameWaitTimeGenerator g;
    // 31 / 2 rounds down to 15. Next uses one up, so a Reset that did nothing would leave 14.
    g.SetFrameRate(31);
    g.Next();
    g.Reset();
    EXPECT_EQ(g.counter(), 15u);
}

}  // namespace
