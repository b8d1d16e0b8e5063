// Pixel-format conversion: the candidate lists with their environment
// switches (over the chain's log lines), the cache's pass-through and
// re-choice, and libyuv's conversions checked against FFmpeg's swscale on the
// same picture.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>

#include "tests/support/Processes.h"
#include "tests/support/TestSupport.h"
#include "tests/videosource/GrablineTestSupport.h"
#include "videosource/capture/WindowsResource.h"
#include "videosource/pipeline/processors/LibyuvProcessor.h"
#include "videosource/pipeline/processors/PlatformProcessor.h"

using namespace videosource;

namespace {

// A smooth BGRA picture: sharp edges would measure the two libraries'
// chroma filters rather than their conversions.
std::shared_ptr<VectorPixmap> Gradient(const std::shared_ptr<WindowsResource>& resource, uint16_t w, uint16_t h)
{
    // Alignment 1 leaves the rows unpadded. Other tests rely on that when they index straight into
    // the data, for instance at y * 120 for a width of 30.
    auto p = std::make_shared<VectorPixmap>(resource, w, h, kFourccBGRA, 1);
    uint8_t* d = p->GetData();
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* px = d + static_cast<size_t>(y) * p->GetLinesize() + x * 4;
            // The products come before the divisions, so integer arithmetic keeps the slope: at w
            // = 64, x = 63 gives 40 + 10080 / 64 = 197. Blue stays within 40 to 199, green within
            // 30 to 209 and red within 51 to 200, so the casts never wrap and no channel clips.
            px[0] = static_cast<uint8_t>(40 + 160 * x / w);        // blue
            px[1] = static_cast<uint8_t>(30 + 180 * y / h);        // green
            px[2] = static_cast<uint8_t>(200 - 150 * (x + y) / (w + h));  // red
            px[3] = 255;
        }
    return p;
}

// Keeps only the lines logged by the two initialising methods, in their order, so that messages
// from elsewhere cannot upset the exact comparison of whole lists.
std::vector<std::string> ChainLines(const grltest::LogLines& log)
{
    std::vector<std::string> lines;
    for (const auto& l : log.All())
        if (l.method == "InitProcessors" || l.method == "Init")
            lines.push_back(l.text);
    return lines;
}

const std::string kD3D11Fails = "Error(0x80004003) when device_.As(&video_device_)";

// The order of the log lines shows the order in which processors were tried. D3D11 cannot
// initialise here, so asking it first leaves its three refusal lines ahead of libyuv's line, and
// asking libyuv first leaves libyuv's line alone.
TEST(ProcessorChain, CandidatesFollowTheKindAndTheEnvironment)
{
    using Kind = ProcessorCache::Kind;
    // A null env means that no switch is set. The last entry of lines also decides whether Prepare
    // is expected to succeed.
    struct Case {
        const char* what;
        Kind kind;
        const char* env;
        Fourcc in, out;
        std::vector<std::string> lines;
    };
    const std::string libyuvNv12 =
        "Create libyuv processor, input pixfmt = BGRA, output pixfmt = NV12, output resolution = 0x0";
    const std::vector<std::string> d3d11Refuses = {kD3D11Fails, "Fail to init D3D11 processor",
                                                   "D3D11 processor not support convert from BGRA to NV12"};
    // Takes the list by value, so d3d11Refuses stays unchanged for the next row that extends it.
    auto then = [](std::vector<std::string> a, const std::string& b) {
        a.push_back(b);
        return a;
    };
    // The AYUV row shows the host kind falling back from libyuv to D3D11. In the NV12 row D3D11
    // refuses the pair without the two initialisation errors, so there the input format is turned
    // down before any device is asked for.
    const std::vector<Case> cases = {
        {"host kind", Kind::Host, nullptr, kFourccBGRA, kFourccNV12, {libyuvNv12}},
        {"host kind, D3D11 asked first", Kind::Host, "VIDEO_SOURCE_USE_D3D11_PROCESSOR", kFourccBGRA, kFourccNV12,
         then(d3d11Refuses, libyuvNv12)},
        {"host kind, the other switch", Kind::Host, "VIDEO_SOURCE_USE_LIBYUV_PROCESSOR", kFourccBGRA, kFourccNV12,
         {libyuvNv12}},
        {"D3D11 kind", Kind::D3D11, nullptr, kFourccBGRA, kFourccNV12, then(d3d11Refuses, libyuvNv12)},
        {"D3D11 kind, libyuv asked first", Kind::D3D11, "VIDEO_SOURCE_USE_LIBYUV_PROCESSOR", kFourccBGRA,
         kFourccNV12, {libyuvNv12}},
        {"AYUV only on the GPU", Kind::Host, nullptr, kFourccBGRA, kFourccAYUV,
         {"libyuv processor not support convert from BGRA to AYUV", kD3D11Fails, "Fail to init D3D11 processor",
          "D3D11 processor not support convert from BGRA to AYUV", "NO processor created"}},
        {"no NV12 input anywhere", Kind::D3D11, nullptr, kFourccNV12, kFourccNV12,
         {"D3D11 processor not support convert from NV12 to NV12",
          "libyuv processor not support convert from NV12 to NV12", "NO processor created"}},
    };
    auto resource = std::make_shared<WindowsResource>();
    for (const auto& c : cases) {
        // The switch is set before the cache exists, so it is in force for both the constructor
        // and Prepare. Rows without a switch pass a name that no row uses, with a null value.
        grltest::ScopedEnv env(c.env ? c.env : "VIDEO_SOURCE_UNUSED_SWITCH", c.env ? "" : nullptr);
        ProcessorCache cache(c.kind, resource, c.in, c.out, 0, 0);
        // Created after the cache, so the lines compared are those of Prepare.
        grltest::LogLines log;
        // rfind with position 0 is a prefix test. "Create libyuv processor..." means success,
        // while "NO processor created" does not start with the word and means failure.
        EXPECT_EQ(cache.Prepare(c.in, c.out), c.lines.back().rfind("Create", 0) == 0) << c.what;
        EXPECT_EQ(ChainLines(log), c.lines) << c.what;
    }
}

TEST(ProcessorChain, CachePassesFittingPicturesAndRechoosesOnAFormatChange)
{
    auto resource = std::make_shared<WindowsResource>();
    ProcessorCache bgra(ProcessorCache::Kind::Host, resource, kFourccBGRA, kFourccBGRA, 0, 0);
    auto picture = Gradient(resource, 64, 48);
    grltest::LogLines log;
    // Comparing the shared pointers checks that the very same object comes back, not an equal
    // copy. The empty chain log below shows that no processor was even tried for it.
    EXPECT_EQ(bgra.Convert(picture), picture);  // any size passes at 0 x 0
    EXPECT_TRUE(ChainLines(log).empty());

    // A turned picture must be turned, even at 0 x 0.
    SimplePixmap upsideDown(64, 48, picture->GetLinesize(), picture->GetData(), kFourccBGRA, 2);
    // The pixmap lives on the stack, so the shared pointer gets a deleter that does nothing; the
    // default one would delete a local object.
    auto turned = bgra.Convert(std::shared_ptr<IPixmap>(&upsideDown, [](IPixmap*) {}));
    ASSERT_NE(turned, nullptr);
    auto* host = dynamic_cast<HostPixmap*>(turned.get());
    ASSERT_NE(host, nullptr);
    // Row 47, column 63 lies at byte (3008 + 63) * 4 = 12284, the last pixel of 12288 bytes. Its
    // blue is 197, while the pixel at the start of the last row has 40, so a mere vertical flip
    // would fail here.
    EXPECT_EQ(std::memcmp(host->GetData(), picture->GetData() + (47 * 64 + 63) * 4, 4), 0);  // last pixel first
    EXPECT_EQ(bgra.ProcessorName(), "libyuv");

    // A pair nothing converts is tried afresh, and logged, for every picture.
    ProcessorCache nv12(ProcessorCache::Kind::Host, resource, kFourccBGRA, kFourccNV12, 32, 24);
    // Sets up the BGRA to NV12 processor first. Clearing the log afterwards leaves its creation
    // out of the counts below.
    ASSERT_TRUE(nv12.Prepare(kFourccBGRA, kFourccNV12));
    log.Clear();
    auto nv12Picture = std::make_shared<VectorPixmap>(resource, 16, 16, kFourccNV12, 1);  // not the 32 x 24 that passes
    EXPECT_EQ(nv12.Convert(nv12Picture), nullptr);
    EXPECT_EQ(nv12.Convert(nv12Picture), nullptr);
    EXPECT_EQ(log.Count("NO processor created"), 2u);
    // Back to BGRA: a new processor for the pair.
    auto scaled = nv12.Convert(std::shared_ptr<IPixmap>(picture));
    ASSERT_NE(scaled, nullptr);
    EXPECT_EQ(scaled->GetResolution(), (Resolution{32, 24}));
    EXPECT_EQ(scaled->GetPixelFormat(), kFourccNV12);
    // Counted since the Clear above, so this creation belongs to the last Convert: the processor
    // made by Prepare was not kept across the failed NV12 attempts.
    EXPECT_EQ(log.Count("Create libyuv processor, input pixfmt = BGRA, output pixfmt = NV12, output resolution = 32x24"),
              1u);
}

// Joins the planes in order and stops at the first null one, which gives the layout of a rawvideo
// file as long as the lines carry no padding. NV12 at 96 x 64 yields 6144 + 3072 = 9216 bytes.
std::vector<uint8_t> Bytes(const HostPixmap& p)
{
    std::vector<uint8_t> out;
    const Planes planes = p.GetPlanes();
    const PlaneSizes sizes = p.GetPlaneSizes();
    for (int k = 0; k < 4 && planes[k]; ++k)
        out.insert(out.end(), planes[k], planes[k] + sizes[k]);
    return out;
}

// The same picture through FFmpeg: its rawvideo output of that format.
std::vector<uint8_t> ThroughFfmpeg(const kstest::TempFolders& dir, const HostPixmap& in, const char* format,
                                   Resolution out)
{
    const std::string inPath = dir.path("in.bgra"), outPath = dir.path(std::string("out.") + format);
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before ffmpeg opens it.
    std::ofstream(inPath, std::ios::binary)
        .write(reinterpret_cast<const char*>(in.GetData()), static_cast<std::streamsize>(in.GetDataSize()));
    const Resolution size = in.GetResolution();
    // Raw video has no header, so the input's format and size must be given ahead of -i. Area
    // scaling averages the covered pixels, which comes close to libyuv's box filter; another
    // filter would add differences of its own.
    kstest::ChildProcess ffmpeg({"ffmpeg", "-v", "error", "-y", "-f", "rawvideo", "-pix_fmt", "bgra", "-s",
                                 std::to_string(size.width) + "x" + std::to_string(size.height), "-i", inPath,
                                 "-vf", "scale=" + std::to_string(out.width) + ":" + std::to_string(out.height) +
                                            ":flags=area",
                                 "-pix_fmt", format, "-f", "rawvideo", outPath});
    // A fatal assertion cannot be used in a function that returns a value. The failure is recorded
    // here, and the empty result then stops the caller at its size check.
    if (!ffmpeg.started() || ffmpeg.Wait() != 0) {
        ADD_FAILURE() << "ffmpeg: " << ffmpeg.output();
        return {};
    }
    const std::string bytes = kstest::ReadFile(outPath);
    return {bytes.begin(), bytes.end()};
}

TEST(LibyuvProcessor, ConversionsAgreeWithSwscale)
{
    struct Case {
        Fourcc format;
        const char* ffmpeg_format;
        Resolution out;
    };
    const std::vector<Case> cases = {
        {kFourccNV12, "nv12", {96, 64}},
        {kFourccYUY2, "yuyv422", {96, 64}},
        {kFourccI444, "yuv444p", {96, 64}},
        {kFourccBGRA, "bgra", {48, 32}},  // box-scaled by half
        {kFourccNV12, "nv12", {64, 40}},  // scaled, then converted
    };
    kstest::TempFolders dir;
    auto resource = std::make_shared<WindowsResource>();
    auto input = Gradient(resource, 96, 64);
    for (const auto& c : cases) {
        LibyuvProcessor processor;
        ASSERT_TRUE(processor.Init(resource, kFourccBGRA, c.format, c.out.width, c.out.height));
        auto result = processor.Convert(*input, kMemoryTypeHost);
        ASSERT_NE(result, nullptr) << c.ffmpeg_format;
        const std::vector<uint8_t> ours = Bytes(dynamic_cast<HostPixmap&>(*result));
        const std::vector<uint8_t> reference = ThroughFfmpeg(dir, *input, c.ffmpeg_format, c.out);
        // Has to be fatal, because the loop below indexes both buffers with one counter.
        ASSERT_EQ(ours.size(), reference.size()) << c.ffmpeg_format;
        int worst = 0;
        for (size_t i = 0; i < ours.size(); ++i)
            worst = std::max(worst, std::abs(int{ours[i]} - int{reference[i]}));
        // The limit holds for the worst single byte, not for an average, so one misplaced pixel is
        // enough to fail. Three steps of 255 leave room for the libraries' different rounding.
        EXPECT_LE(worst, 3) << c.ffmpeg_format << " " << c.out.width << "x" << c.out.height;
    }
}

// With 33 x 17 pixels the halved chroma of NV12 has to round up to 17 x 9, while I444 keeps
// full-size chroma. Luma does not depend on that, so the two results can check each other.
TEST(LibyuvProcessor, OddSizesStayInsideTheirPlanes)
{
    auto resource = std::make_shared<WindowsResource>();
    auto input = Gradient(resource, 33, 17);
    LibyuvProcessor nv12, i444;
    nv12.Init(resource, kFourccBGRA, kFourccNV12, 0, 0);
    i444.Init(resource, kFourccBGRA, kFourccI444, 0, 0);
    auto a = nv12.Convert(*input, kMemoryTypeHost);
    auto b = i444.Convert(*input, kMemoryTypeHost);
    ASSERT_TRUE(a && b);
    auto& y420 = dynamic_cast<HostPixmap&>(*a);
    auto& y444 = dynamic_cast<HostPixmap&>(*b);
    // Luma is the same per pixel in both layouts, the odd last line included.
    for (int y = 0; y < 17; ++y)
        EXPECT_EQ(std::memcmp(y420.GetPlanes()[0] + y * y420.GetLinesizes()[0],
                              y444.GetPlanes()[0] + y * y444.GetLinesizes()[0], 33),
                  0)
            << "line " << y;

    // An output too narrow for what libyuv writes is refused, not overrun.
    auto narrow = std::make_shared<VectorPixmap>(resource, 33, 17, kFourccYUY2, 1);
    grltest::LogLines log;
    EXPECT_EQ(nv12.Convert(*input, std::shared_ptr<IPixmap>(narrow)), nullptr);
    EXPECT_TRUE(log.Contains("not support"));
}

TEST(LibyuvProcessor, BgraRowsCopyIntoAWiderOutput)
{
    auto resource = std::make_shared<WindowsResource>();
    auto input = Gradient(resource, 30, 8);
    auto output = std::make_shared<VectorPixmap>(resource, 30, 8, kFourccBGRA, 16);  // lines of 32 pixels
    // 30 pixels take 120 bytes, rounded up to a multiple of 16: 128, which leaves 8 bytes of
    // padding per line.
    ASSERT_EQ(output->GetLinesize(), 128);
    // Marks every byte, so that a write into the padding shows up afterwards.
    std::memset(output->GetData(), 0xEE, output->GetDataSize());
    LibyuvProcessor processor;
    processor.Init(resource, kFourccBGRA, kFourccBGRA, 0, 0);
    ASSERT_EQ(processor.Convert(*input, std::shared_ptr<IPixmap>(output)), output);
    for (int y = 0; y < 8; ++y) {
        const uint8_t* row = output->GetData() + y * 128;
        EXPECT_EQ(std::memcmp(row, input->GetData() + y * 120, 120), 0);
        EXPECT_EQ(row[120], 0xEE);
        EXPECT_EQ(row[127], 0xEE);
    }
}

TEST(SoftwareProcessor, TexturePicturesAreRefusedWithoutADevice)
{
    auto resource = std::make_shared<WindowsResource>();
    SoftwareProcessor processor;
    // Init succeeds without a device; the refusal comes only when a picture in texture memory is
    // asked for.
    ASSERT_TRUE(processor.Init(resource, kFourccBGRA, kFourccNV12, 0, 0));
    EXPECT_EQ(processor.GetName(), "libyuv");
    auto input = Gradient(resource, 16, 16);
    grltest::LogLines log;
    EXPECT_EQ(processor.Convert(*input, kMemoryTypeD3D11), nullptr);
    EXPECT_EQ(log.All().size(), 1u);
    EXPECT_EQ(log.All().at(0).level, LogLevel::Error);
    // The refused request leaves the processor usable for host memory.
    auto host = processor.Convert(*input, kMemoryTypeHost);
    ASSERT_NE(host, nullptr);
    EXPECT_EQ(host->GetPixelFormat(), kFourccNV12);
}

}  // namespace
