// The decoders on real streams: every picture layout FFmpeg returns becomes
// I420 with the right colours, a damaged stream is dropped until its next key
// frame, a picture without a call-back is no crash; the raw decoder's
// geometry records and bounds.
#include <algorithm>
#include <cstring>

#include <gtest/gtest.h>

#include "VsTestSupport.h"
#include "tests/support/Processes.h"
#include "tests/support/TestSupport.h"
#include "videosink/CompositeVideoSink.h"
#include "videosink/FfmpegDecoder.h"
#include "videosink/NullDecoder.h"

namespace {

using videosink::VideoFrame;

struct Quadrant {
    const char* colour;
    double fx, fy;
};
const Quadrant kQuadrants[] = {{"red", 0.25, 0.25}, {"green", 0.75, 0.25}, {"blue", 0.25, 0.75}, {"white", 0.75, 0.75}};

void ExpectQuadrants(const VideoFrame& frame, const std::string& what)
{
    const videosink::Image image = videosink::CompositeVideoSink::ToRgb565(frame);
    ASSERT_EQ(image.width, frame.width) << what;
    for (const auto& q : kQuadrants) {
        const uint32_t c = vstest::Rgb565At(image.bytes, image.stride, static_cast<int>(q.fx * frame.width),
                                            static_cast<int>(q.fy * frame.height));
        EXPECT_TRUE(vstest::LooksLike(c, q.colour)) << what << ": " << q.colour << " came out as " << std::hex << c;
    }
}

class Ffmpeg : public ::testing::Test {
protected:
    void SetUp() override
    {
        log_ = &vstest::SinkLogCapture::Get();
        log_->Clear();
    }
    std::vector<std::vector<uint8_t>> Clip(int frames, int gop, const std::string& format = "yuv420p")
    {
        const std::string path = vstest::MakeQuadrantClip(folders_.root(), 160, 120, frames, gop, format);
        return path.empty() ? std::vector<std::vector<uint8_t>>{} : vstest::SplitAccessUnits(vstest::ReadBytes(path));
    }
    kstest::TempFolders folders_;
    vstest::SinkLogCapture* log_ = nullptr;
};

class PictureLayouts : public Ffmpeg, public ::testing::WithParamInterface<std::string> {};

TEST_P(PictureLayouts, ArriveAsI420WithTheirColours)
{
    const auto units = Clip(3, 3, GetParam());
    if (units.empty())
        GTEST_SKIP() << "this x264 cannot encode " << GetParam();
    auto decoder = videosink::FfmpegDecoder::Builder().Create("h264");
    ASSERT_TRUE(decoder);
    int pictures = 0;
    decoder->SetFrameCallback([&](const VideoFrame& f) {
        ++pictures;
        EXPECT_EQ(f.width, 160u);
        EXPECT_EQ(f.height, 120u);
        EXPECT_GE(f.stride_y, f.width);
        EXPECT_GE(f.stride_u, f.width / 2);
        if (GetParam() == "gray") {
            // No colour: neutral chroma, and the quadrants keep their brightness order.
            const auto image = videosink::CompositeVideoSink::ToRgb565(f);
            auto level = [&](double fx, double fy) {
                return vstest::Rgb565At(image.bytes, image.stride, static_cast<int>(fx * 160), static_cast<int>(fy * 120)) >> 8 & 0xFF;
            };
            EXPECT_EQ(f.u[0], 128);
            EXPECT_GT(level(0.75, 0.75), level(0.75, 0.25));  // white > green
            EXPECT_GT(level(0.75, 0.25), level(0.25, 0.25));  // green > red
            EXPECT_GT(level(0.25, 0.25), level(0.25, 0.75));  // red > blue
        } else {
            ExpectQuadrants(f, GetParam());
        }
    });
    for (const auto& unit : units)
        EXPECT_TRUE(decoder->Decode(unit.data(), static_cast<uint32_t>(unit.size())));
    // Each picture leaves the decoder with its own frame: no hidden delay.
    EXPECT_EQ(pictures, 3);
}

INSTANTIATE_TEST_SUITE_P(Formats, PictureLayouts,
                         ::testing::Values("yuv420p", "yuvj420p", "yuv422p", "yuv444p", "yuv420p10le", "gray"));

TEST_F(Ffmpeg, EveryPictureIsHandedOnTheMomentItsFrameIsFed)
{
    const auto units = Clip(12, 12);
    ASSERT_EQ(units.size(), 12u);
    auto decoder = videosink::FfmpegDecoder::Builder().Create("h264");
    ASSERT_TRUE(decoder);
    int pictures = 0;
    decoder->SetFrameCallback([&](const VideoFrame&) { ++pictures; });
    for (size_t i = 0; i < units.size(); ++i) {
        decoder->Decode(units[i].data(), static_cast<uint32_t>(units[i].size()));
        EXPECT_EQ(pictures, static_cast<int>(i) + 1) << "picture of frame " << i << " held back";
    }
}

// A damaged frame inside a group of pictures: nothing after it is shown
// until the next key frame, the log says so, and each dropped picture is
// reported (the user asks the sender for a key frame), none before the damage.
struct DamageCase {
    const char* name;
    bool dropWhole;  // lose the frame instead of garbling it
};

class DamagedStream : public Ffmpeg, public ::testing::WithParamInterface<DamageCase> {};

TEST_P(DamagedStream, IsDroppedUntilTheNextKeyFrame)
{
    auto units = Clip(30, 10);
    ASSERT_EQ(units.size(), 30u);
    ASSERT_TRUE(vstest::IsKeyFrame(units[10]));
    std::vector<std::vector<uint8_t>> fed;
    for (size_t i = 0; i < units.size(); ++i) {
        if (i == 3 && GetParam().dropWhole)
            continue;
        if (i == 3) {
            // Garble the slice data past its header.
            uint32_t state = 12345;
            for (size_t b = 12; b < units[i].size(); ++b) {
                state = state * 1103515245u + 12345u;
                units[i][b] = static_cast<uint8_t>(state >> 16);
            }
        }
        fed.push_back(units[i]);
    }
    auto decoder = videosink::FfmpegDecoder::Builder().Create("h264");
    ASSERT_TRUE(decoder);
    std::vector<int> shownFrom;  // index into `fed` of each picture's frame
    int feeding = 0;
    decoder->SetFrameCallback([&](const VideoFrame&) { shownFrom.push_back(feeding); });
    std::vector<int> errorsAt;
    decoder->SetErrorCallback([&] { errorsAt.push_back(feeding); });
    for (feeding = 0; feeding < static_cast<int>(fed.size()); ++feeding)
        decoder->Decode(fed[feeding].data(), static_cast<uint32_t>(fed[feeding].size()));

    const int keyAt = GetParam().dropWhole ? 9 : 10;  // index of the second key frame in `fed`
    EXPECT_TRUE(log_->Contains("pictures are dropped until the next key frame"));
    EXPECT_TRUE(log_->Contains("Key frame decoded, pictures are shown again"));
    for (int from : shownFrom)
        EXPECT_TRUE(from < 3 || from >= keyAt) << "picture of damaged group shown, frame " << from;
    EXPECT_EQ(std::count_if(shownFrom.begin(), shownFrom.end(), [&](int f) { return f >= keyAt; }),
              static_cast<long>(fed.size()) - keyAt);
    ASSERT_FALSE(errorsAt.empty()) << "no decoding error reported";
    EXPECT_GE(errorsAt.front(), 3);
    EXPECT_LT(errorsAt.back(), keyAt) << "an error reported after the key frame decoded";
}

INSTANTIATE_TEST_SUITE_P(Cases, DamagedStream, ::testing::Values(DamageCase{"garbled", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Ffmpeg, PictureWithoutCallbackIsDroppedNotACrash)
{
    const auto units = Clip(2, 2);
    ASSERT_FALSE(units.empty());
    auto decoder = videosink::FfmpegDecoder::Builder().Create("h264");
    ASSERT_TRUE(decoder);
    for (const auto& unit : units)
        EXPECT_TRUE(decoder->Decode(unit.data(), static_cast<uint32_t>(unit.size())));
    EXPECT_EQ(log_->Count("No frame call-back set"), 1);
}

TEST_F(Ffmpeg, CodecTableIsExactAndGarbageIsNoCrash)
{
    videosink::FfmpegDecoder::Builder builder;
    for (const char* codec : {"h264", "h265", "vp8"})
        EXPECT_TRUE(builder.Create(codec)) << codec;
    for (const char* codec : {"H264", "i420", "", "mpeg2"}) {
        EXPECT_FALSE(builder.Create(codec)) << codec;
        EXPECT_TRUE(log_->Contains(std::string("Unsupport codec ") + codec));
    }
    auto decoder = builder.Create("h264");
    decoder->SetFrameCallback([](const VideoFrame&) {});
    const uint8_t tenBytes[10] = {0, 0, 0, 1, 0x65, 1, 2, 3, 4, 5};
    decoder->Decode(tenBytes, sizeof(tenBytes));
    std::vector<uint8_t> noise(5000);
    for (size_t i = 0; i < noise.size(); ++i)
        noise[i] = static_cast<uint8_t>(i * 7919u >> 3);
    decoder->Decode(noise.data(), static_cast<uint32_t>(noise.size()));
    decoder->Decode(nullptr, 0);
}

// The raw decoder: geometry records, plane positions, and buffers that do
// not match their geometry.
std::vector<uint8_t> Geometry(uint16_t w, uint16_t h, uint16_t sy, uint16_t su, uint16_t sv)
{
    std::vector<uint8_t> g;
    for (uint16_t v : {w, h, sy, su, sv}) {
        g.push_back(static_cast<uint8_t>(v & 0xFF));
        g.push_back(static_cast<uint8_t>(v >> 8));
    }
    return g;
}

struct RawCase {
    uint16_t w, h, sy, su, sv;
    bool geometryAccepted;
    size_t bytes;  // picture buffer fed after the geometry
    bool pictureAccepted;
    size_t uOffset, vOffset;
};

class RawPictures : public ::testing::TestWithParam<RawCase> {};

TEST_P(RawPictures, AreCheckedAgainstTheirGeometry)
{
    const RawCase c = GetParam();
    vstest::SinkLogCapture::Get().Clear();
    auto decoder = videosink::NullDecoder::Builder().Create("i420");
    ASSERT_TRUE(decoder);
    std::vector<VideoFrame> frames;
    decoder->SetFrameCallback([&](const VideoFrame& f) { frames.push_back(f); });
    const auto g = Geometry(c.w, c.h, c.sy, c.su, c.sv);
    EXPECT_EQ(decoder->Decode(g.data(), 10), c.geometryAccepted);
    EXPECT_TRUE(vstest::SinkLogCapture::Get().Contains("Frame size changed, width = " + std::to_string(c.w)));
    std::vector<uint8_t> picture(c.bytes);
    for (size_t i = 0; i < picture.size(); ++i)
        picture[i] = static_cast<uint8_t>(i % 251);
    EXPECT_EQ(decoder->Decode(picture.data(), static_cast<uint32_t>(picture.size())), c.pictureAccepted);
    if (!c.pictureAccepted) {
        EXPECT_TRUE(frames.empty());
        return;
    }
    ASSERT_EQ(frames.size(), 1u);
    const VideoFrame& f = frames[0];
    if (!c.geometryAccepted) {
        EXPECT_EQ(f.width, 0u);
        return;
    }
    EXPECT_EQ(f.width, c.w);
    EXPECT_EQ(f.height, c.h);
    EXPECT_EQ(f.u - f.y, static_cast<long>(c.uOffset));
    EXPECT_EQ(f.v - f.y, static_cast<long>(c.vOffset));
    EXPECT_EQ(f.y[0], picture[0]);
    EXPECT_EQ(f.v[0], picture[c.vOffset]);
}

INSTANTIATE_TEST_SUITE_P(
    Table, RawPictures,
    ::testing::Values(RawCase{640, 480, 640, 320, 320, true, 460800, true, 307200, 384000},
                      RawCase{640, 481, 640, 320, 320, true, 307840 + 241 * 640, true, 307840, 384960},
                      RawCase{640, 480, 640, 320, 320, true, 460799, false, 0, 0},
                      RawCase{640, 480, 320, 320, 320, false, 460800, true, 0, 0},
                      RawCase{64, 2, 64, 32, 32, true, 11, false, 0, 0}));

TEST(RawDecoder, PicturesBeforeAnyGeometryHaveNoSizeAndTenBytesAreGeometry)
{
    auto decoder = videosink::NullDecoder::Builder().Create("i420");
    ASSERT_TRUE(decoder);
    EXPECT_FALSE(videosink::NullDecoder::Builder().Create("h264"));
    std::vector<VideoFrame> frames;
    decoder->SetFrameCallback([&](const VideoFrame& f) { frames.push_back(f); });
    const std::vector<uint8_t> picture(100, 9);
    EXPECT_TRUE(decoder->Decode(picture.data(), 100));
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].width, 0u);
    EXPECT_EQ(frames[0].height, 0u);
    const auto g = Geometry(2, 2, 2, 1, 1);
    EXPECT_TRUE(decoder->Decode(g.data(), 10));
    EXPECT_EQ(frames.size(), 1u);  // a geometry record draws nothing
}

TEST(Rgb565, SizesFollowTheLumaStride)
{
    std::vector<uint8_t> planes(1920 * 1080 * 3 / 2, 128);
    const VideoFrame frame{1920, 1080, planes.data(), 1920, planes.data() + 1920 * 1080, 960,
                           planes.data() + 1920 * 1080 * 5 / 4, 960};
    const auto image = videosink::CompositeVideoSink::ToRgb565(frame);
    EXPECT_EQ(image.width, 1920);
    EXPECT_EQ(image.height, 1080);
    EXPECT_EQ(image.stride, 3840);
    EXPECT_EQ(image.bytes.size(), 4147200u);
    EXPECT_TRUE(videosink::CompositeVideoSink::ToRgb565(VideoFrame{}).bytes.empty());
}

}  // namespace

// One slice of a picture cut into slices is damaged: with slice threads the
// decoder ends that slice where the next one starts and hands the picture out
// without error flags, but it is not the sender's picture. The damage is
// reported as a decoding error (the user asks for a key frame) and neither
// that picture nor any after it is shown until a key frame comes.
TEST_F(Ffmpeg, DamagedSliceOfASlicedPictureIsReported)
{
    // One encoder thread: x264's slice threads set the slice count from the
    // thread count it picks from the cores it sees (two slices on a 2-core
    // machine, three on eight), so only a single thread keeps the four
    // slices asked for on every machine.
    const std::string path = folders_.root() + "/sliced.h264";
    ASSERT_EQ(kstest::RunProgram({"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi",
                                  "-i", "testsrc2=s=320x240:r=30", "-frames:v", "12", "-c:v", "libx264", "-preset",
                                  "ultrafast", "-tune", "zerolatency", "-bf", "0", "-pix_fmt", "yuv420p",
                                  "-x264-params", "aud=1:keyint=30:min-keyint=30:scenecut=0:slices=4:threads=1",
                                  "-f", "h264", path}),
              0);
    auto units = vstest::SplitAccessUnits(vstest::ReadBytes(path));
    ASSERT_EQ(units.size(), 12u);
    // The start of each slice's data (past its start code) in the unit.
    auto slices = [](const std::vector<uint8_t>& unit) {
        std::vector<size_t> starts;
        for (size_t i = 0; i + 3 < unit.size(); ++i) {
            if (unit[i] == 0 && unit[i + 1] == 0 && unit[i + 2] == 1 && (unit[i + 3] & 0x1F) == 1)
                starts.push_back(i + 3);
        }
        return starts;
    };
    const size_t kDamaged = 5;
    const std::vector<size_t> starts = slices(units[kDamaged]);
    ASSERT_EQ(starts.size(), 4u) << "x264 did not cut the picture into four slices";
    // The second slice's data past its header, up to the third slice.
    uint32_t state = 12345;
    for (size_t b = starts[1] + 8; b + 3 < starts[2]; ++b) {
        state = state * 1103515245u + 12345u;
        units[kDamaged][b] = static_cast<uint8_t>(state >> 16);
    }
    auto decoder = videosink::FfmpegDecoder::Builder().Create("h264");
    ASSERT_TRUE(decoder);
    std::vector<size_t> shownFrom, errorsAt;
    size_t feeding = 0;
    decoder->SetFrameCallback([&](const VideoFrame&) { shownFrom.push_back(feeding); });
    decoder->SetErrorCallback([&] { errorsAt.push_back(feeding); });
    for (feeding = 0; feeding < units.size(); ++feeding)
        decoder->Decode(units[feeding].data(), static_cast<uint32_t>(units[feeding].size()));
    ASSERT_FALSE(errorsAt.empty()) << "the damaged slice was not reported";
    EXPECT_EQ(errorsAt.front(), kDamaged);
    for (size_t from : shownFrom)
        EXPECT_LT(from, kDamaged) << "picture of the damaged frame or after it shown";
}
