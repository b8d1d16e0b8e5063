// The exported openh264 wrapper: its result codes, the parameters it hands
// openh264, and a stream that ffmpeg decodes picture for picture.
#include <cstdio>
#include <functional>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "stream_dispatch/Openh264Encoder.h"
#include "tests/support/Processes.h"
#include "tests/support/TestDesktopSource.h"
#include "tests/support/TestSupport.h"

namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 240;

// The fields have to be set before Open. The bitrate of 1000 reaches openh264 as 1000 * 1024 * 8 =
// 8192000, which ParametersFollowTheSettings checks.
void Configure(Openh264Encoder& e, int width = kWidth, int height = kHeight)
{
    e.m_width = width;
    e.m_height = height;
    e.m_frameRate = 30;
    e.m_bitrate = 1000;
}

// Takes the NAL units an encode handed out, freeing them as the caller must.
std::vector<std::vector<unsigned char>> Take(unsigned char** nals, unsigned int* sizes)
{
    std::vector<std::vector<unsigned char>> units;
    // The list ends at the first null pointer, so the encoder has to write one behind its last
    // unit; there is no count to go by.
    for (int k = 0; nals[k]; ++k) {
        units.emplace_back(nals[k], nals[k] + sizes[k]);
        delete[] nals[k];
    }
    return units;
}

// Output arrays for one encode call. Because the pointers start out non-null, a terminator that
// Take or the "no picture" row finds was written by the encoder and not left from initialisation.
struct Arrays {
    unsigned char* nals[Openh264Encoder::kNalArrayEntries];
    unsigned int sizes[Openh264Encoder::kNalArrayEntries];
    Arrays()
    {
        for (auto& n : nals)
            n = reinterpret_cast<unsigned char*>(this);  // poisoned: must be overwritten
        for (auto& s : sizes)
            s = 0;
    }
};

TEST(Openh264EncoderTest, ResultCodes)
{
    // Planar 4:2:0 takes one and a half bytes a pixel: 320 * 240 * 3 / 2 = 115200.
    std::vector<unsigned char> picture(kWidth * kHeight * 3 / 2, 100);
    // Luma fills 76800 bytes, and each chroma plane a quarter of that, 19200. The planes therefore
    // start at 0, 76800 and 96000 (76800 * 5 / 4).
    unsigned char* planes[3] = {picture.data(), picture.data() + kWidth * kHeight,
                                picture.data() + kWidth * kHeight * 5 / 4};

    struct Row {
        const char* name;
        bool open;  // opened first
        std::function<int(Openh264Encoder&, Arrays&)> call;
        int expected;
    };
    const Row rows[] = {
        {"open twice", true, [](Openh264Encoder& e, Arrays&) { return int(e.Open()); }, ITQH264ENC_ALREADY_OPEN},
        {"close when closed", false, [](Openh264Encoder& e, Arrays&) { return int(e.Close()); }, ITQH264ENC_NOT_OPEN},
        {"close when open", true, [](Openh264Encoder& e, Arrays&) { return int(e.Close()); }, ITQH264ENC_SUCCESS},
        {"encode before open", false,
         [&](Openh264Encoder& e, Arrays& a) { return int(e.RequestEncodedFrame(picture.data(), a.nals, a.sizes, false)); },
         ITQH264ENC_NOT_OPEN},
        {"no size array", true,
         [&](Openh264Encoder& e, Arrays& a) { return int(e.RequestEncodedFrame(picture.data(), a.nals, nullptr, false)); },
         ITQH264ENC_NO_OUTPUT_ARRAY},
        {"no pointer array", true,
         [&](Openh264Encoder& e, Arrays& a) { return int(e.RequestEncodedFrame(planes, nullptr, a.sizes, false)); },
         ITQH264ENC_NO_OUTPUT_ARRAY},
        {"no picture", true,
         [](Openh264Encoder& e, Arrays& a) {
             // The cast picks the single-buffer overload; a bare nullptr would fit the planes form
             // as well.
             const int rc = e.RequestEncodedFrame(static_cast<unsigned char*>(nullptr), a.nals, a.sizes, false);
             // A list that was not emptied turns the result into 0, so the row checks the
             // terminator along with the code.
             return a.nals[0] == nullptr ? rc : 0;
         },
         ITQH264ENC_NO_OUTPUT},
        {"one picture", true,
         [&](Openh264Encoder& e, Arrays& a) {
             const int rc = e.RequestEncodedFrame(picture.data(), a.nals, a.sizes, false);
             // Take frees the units, and a success that delivered no unit becomes 0 and does not
             // pass.
             return Take(a.nals, a.sizes).empty() ? 0 : rc;
         },
         ITQH264ENC_SUCCESS},
        {"planes form", true,
         [&](Openh264Encoder& e, Arrays& a) {
             const int rc = e.RequestEncodedFrame(planes, a.nals, a.sizes, true);
             return Take(a.nals, a.sizes).empty() ? 0 : rc;
         },
         ITQH264ENC_SUCCESS},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A fresh encoder for each row, so no row depends on what an earlier one opened or closed.
        Openh264Encoder e;
        Configure(e);
        if (row.open) {
            ASSERT_EQ(e.Open(), ITQH264ENC_SUCCESS);
        }
        Arrays a;
        EXPECT_EQ(row.call(e, a), row.expected);
    }
}

TEST(Openh264EncoderTest, FailedOpenLeavesTheEncoderClosedAndReopenable)
{
    Openh264Encoder e;
    // A picture of 0 by 0 is what makes Open fail here.
    Configure(e, 0, 0);
    EXPECT_EQ(e.Open(), ITQH264ENC_OPEN_FAILED);
    // Close reports a closed encoder, so the failed Open left nothing half open for the second
    // attempt.
    EXPECT_EQ(e.Close(), ITQH264ENC_NOT_OPEN);
    Configure(e);
    EXPECT_EQ(e.Open(), ITQH264ENC_SUCCESS);
}

TEST(Openh264EncoderTest, ParametersFollowTheSettings)
{
    const struct {
        int mode;
        RC_MODES expected;
    } rows[] = {{3, RC_QUALITY_MODE}, {0, RC_BITRATE_MODE}, {1, RC_BITRATE_MODE}};
    for (const auto& row : rows) {
        Openh264Encoder e;
        Configure(e);
        e.m_rateControlMode = row.mode;
        ASSERT_EQ(e.Open(), ITQH264ENC_SUCCESS);
        const SEncParamExt& p = e.OpenedParameters();
        EXPECT_EQ(p.iRCMode, row.expected) << row.mode;
        EXPECT_EQ(p.iTargetBitrate, 8192000);
        // One and a half times the target: 8192000 * 3 / 2.
        EXPECT_EQ(p.iMaxBitrate, 12288000);
        EXPECT_EQ(p.iUsageType, SCREEN_CONTENT_REAL_TIME);
        // At 30 pictures a second this is a key frame every ten seconds.
        EXPECT_EQ(p.uiIntraPeriod, 300u);
        EXPECT_EQ(p.sSpatialLayers[0].sSliceArgument.uiSliceMode, SM_SINGLE_SLICE);
    }
}

// Thirty pictures, the first and the twelfth asked for as key frames: every
// unit begins with a start code, key frames carry SPS, PPS and IDR, and
// ffmpeg decodes all thirty at the encoded size.
TEST(Openh264EncoderTest, StreamDecodesWithFfmpeg)
{
    kstest::TempFolders folders;
    const std::string path = folders.path("clip.h264");
    std::ofstream out(path, std::ios::binary);
    avtest::TestDesktopSource source(kWidth, kHeight);
    std::vector<std::vector<int>> frames;
    source.SetOutput([&](const Avhub::DesktopFrame& f) {
        out.write(reinterpret_cast<const char*>(f.data), f.size);
        // Recorded before the assertions, because a failing ASSERT_GE returns from this lambda
        // only and the test body goes on. The size is checked first since the start code, 0 0 1 or
        // 0 0 0 1, takes up to four bytes to read.
        frames.push_back(avtest::NalTypes(f.data, f.size));
        ASSERT_GE(f.size, 4u);
        EXPECT_TRUE(f.data[0] == 0 && f.data[1] == 0 && (f.data[2] == 1 || (f.data[2] == 0 && f.data[3] == 1)));
    });
    ASSERT_TRUE(source.Start());
    for (int i = 0; i < 30; ++i) {
        // Index 11 is the twelfth picture; the request comes before its Emit so that this very
        // picture becomes the key frame.
        if (i == 11)
            source.RequestKeyFrame();
        ASSERT_TRUE(source.Emit()) << i;
    }
    // Flushes the clip to disk before ffprobe opens it.
    out.close();
    ASSERT_EQ(frames.size(), 30u);
    // NAL types 7, 8 and 5 are SPS, PPS and IDR slice.
    for (int key : {0, 11}) {
        EXPECT_TRUE(avtest::HasNal(frames[key], 7)) << key;
        EXPECT_TRUE(avtest::HasNal(frames[key], 8)) << key;
        EXPECT_TRUE(avtest::HasNal(frames[key], 5)) << key;
    }
    // A picture nobody asked a key frame for has no IDR slice, so the checks above cannot pass
    // merely because every picture is one.
    EXPECT_FALSE(avtest::HasNal(frames[5], 5));

    // With -count_frames ffprobe decodes the whole stream to count its pictures, and p=0 drops the
    // section name, which leaves a line of width, height and count.
    kstest::ChildProcess probe({"/usr/bin/ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0",
                                "-show_entries", "stream=width,height,nb_read_frames", "-of", "csv=p=0", path});
    ASSERT_TRUE(probe.started());
    ASSERT_EQ(probe.Wait(), 0) << probe.output();
    EXPECT_NE(probe.output().find("320,240,30"), std::string::npos) << probe.output();
}

}  // namespace
