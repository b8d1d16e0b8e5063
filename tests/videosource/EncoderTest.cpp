// The encoders of the pipeline: x264's access units (parameter sets in front
// of every IDR, one unit per picture) decoded by ffmpeg and compared with what
// was encoded; its rates; the choice among all builders with the GPU ones
// unavailable; the file saver's files.
#include <gtest/gtest.h>  // before X11, whose macros clash with its names
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "tests/support/Processes.h"
#include "tests/support/TestSupport.h"
#include "platform/loader/DynamicLibrary.h"
#include "tests/videosource/GrablineTestSupport.h"
#include "videosource/capture/PixelFormat.h"
#include "videosource/capture/Pixmap.h"
#include "videosource/capture/WindowsResource.h"
#include "videosource/pipeline/encoders/FileSaver.h"
#include "videosource/pipeline/encoders/QsvEncoder.h"
#include "videosource/pipeline/encoders/RuntimeLibrary.h"
#include "videosource/pipeline/encoders/VideoEncoderFactory.h"
#include "videosource/pipeline/encoders/X264Encoder.h"

using namespace videosource;

namespace {

// The driver runtimes are looked for in a folder that cannot exist, so the
// probes take their refusal path whether or not this machine has a GPU and
// its runtimes. The probes run once per process: the loader is set before
// the first test makes a factory.
class AbsentRuntimes : public ::testing::Environment {
public:
    // GoogleTest runs an environment's SetUp once, after main has started the run and before the
    // first test body. That is early enough, because the factories are made inside test bodies.
    void SetUp() override
    {
        // Only the folder is swapped: the requested name is appended to it and `why` is handed on
        // to Open, so a caller gets its refusal reason by the same route as with an ordinary
        // lookup.
        RuntimeLibrary::SetLoader([](const std::string& name, std::string* why) {
            return ks::platform::DynamicLibrary::Open("/nonexistent-ks-runtimes/" + name, why);
        });
    }
};
// The call matters, not the variable: registering during static initialization puts the
// environment in place before the tests start. GoogleTest takes ownership of the object and
// deletes it, so nothing here may do so.
[[maybe_unused]] ::testing::Environment* const g_absentRuntimes =
    ::testing::AddGlobalTestEnvironment(new AbsentRuntimes);

// NAL unit types of an Annex-B access unit, in order.
std::vector<int> NalTypes(const ISample& sample)
{
    std::vector<int> types;
    const uint8_t* d = sample.GetData();
    const int n = sample.GetSize();
    // The bound keeps d[i + 3], the NAL header, inside the buffer. A four-byte start code 00 00 00
    // 01 needs no case of its own, since its last three bytes match one step later.
    for (int i = 0; i + 3 < n; ++i)
        if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1) {
            // The type is the low five bits of the header; the upper bits hold other fields. For
            // example 0x67 & 0x1F is 7 (SPS) and 0x65 & 0x1F is 5 (IDR slice).
            types.push_back(d[i + 3] & 0x1F);
            // Together with the loop's own ++i this steps past the start code and the header byte,
            // so the scan resumes in the payload.
            i += 3;
        }
    return types;
}

// Asks for presence, not for a count: a picture may be cut into several slices, which repeats type
// 1 or 5 within one access unit.
bool Has(const std::vector<int>& types, int type)
{
    return std::find(types.begin(), types.end(), type) != types.end();
}

// Smooth gradients that move with the frame number: what a screen shows, and
// what an encoder keeps well.
std::shared_ptr<VectorPixmap> Picture(const std::shared_ptr<WindowsResource>& resource, int width, int height,
                                      int frame)
{
    // The pixmap is BGRA whatever the encoder was asked to take, so an encoder created for NV12
    // has to convert it.
    auto picture = std::make_shared<VectorPixmap>(resource, static_cast<uint16_t>(width),
                                                  static_cast<uint16_t>(height), kFourccBGRA, 1);
    for (int y = 0; y < height; ++y) {
        // Rows are stepped by the pixmap's own line size, not by width * 4, so the pattern stays
        // right if rows are padded.
        uint8_t* row = picture->GetData() + static_cast<size_t>(y) * picture->GetLinesize();
        for (int x = 0; x < width; ++x) {
            // The 64 extra columns in the divisor leave room for the movement: up to frame 16 the
            // value stays below 255 and the cast does not wrap. At width 640, x = 639 gives 231 in
            // frame 0 and 254 in frame 16. Later frames would wrap at the right edge and add a
            // hard step to the gradient.
            row[x * 4 + 0] = static_cast<uint8_t>((x + frame * 4) * 255 / (width + 64));
            row[x * 4 + 1] = static_cast<uint8_t>(y * 255 / height);
            // Red is a checkerboard of 80 x 60 tiles, which gives the picture edges and makes a
            // shifted plane or a swapped colour order cost far more than two smooth gradients
            // would.
            row[x * 4 + 2] = static_cast<uint8_t>(((x / 80 + y / 60) % 2) ? 200 : 40);
            row[x * 4 + 3] = 255;
        }
    }
    // Each frame gets its own non-zero timestamp, so a sample that carries the stamp of another
    // picture, or none, is noticed. Frame 2 has 1066666666.
    picture->SetTimestamp(1000000000LL + frame * 33333333LL);
    return picture;
}

// Sets only the size limit; rates, hd mode and frame rates keep the defaults of EncodeOption.
EncodeOption OptionOfSize(int width, int height)
{
    EncodeOption option;
    option.max_resolution = {width, height};
    return option;
}

// The request shared by the x264 tests and the choice table. Its 1920 x 1080 is a limit, not the
// picture size, which comes from the option.
const EncoderCapability kH264Nv12{kFourccH264, kFourccNV12, 1920, 1080, 30};

// The output callback keeps the raw `samples` pointer, so the vector must outlive the encoder;
// callers declare it first. A refused Create comes back as null, and callers assert on that before
// encoding.
std::unique_ptr<IVideoEncoder> MakeX264(const std::shared_ptr<WindowsResource>& resource, const EncodeOption& option,
                                        std::vector<std::shared_ptr<ISample>>* samples)
{
    auto encoder = X264Encoder::Builder().Create(resource, kH264Nv12, option);
    if (encoder)
        encoder->SetOutput([samples](std::shared_ptr<ISample> s) { samples->push_back(std::move(s)); });
    return encoder;
}

// Runs ffmpeg; its exit code and what it printed.
int Ffmpeg(const std::vector<std::string>& args, std::string* output)
{
    // -nostdin keeps ffmpeg off the test's input, and -v error limits its messages to errors. The
    // decode test relies on the latter when it takes an empty output to mean that the decoder had
    // no complaint.
    std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-hide_banner", "-v", "error"};
    argv.insert(argv.end(), args.begin(), args.end());
    kstest::ChildProcess ffmpeg(argv);
    const int rc = ffmpeg.Wait(60000);
    *output = ffmpeg.output();
    return rc;
}

// GoogleTest builds a new fixture for each test, so each one has its own resource to share between
// its pictures, encoders and factories.
class EncoderTest : public ::testing::Test {
protected:
    std::shared_ptr<WindowsResource> resource_ = std::make_shared<WindowsResource>();
};

TEST_F(EncoderTest, X264KeyFramesCarryTheirParameterSets)
{
    struct Case {
        int width, height;
        Resolution encoded;
    };
    // An odd size is encoded one pixel larger each way.
    for (const Case& c : {Case{640, 360, {640, 360}}, Case{1279, 719, {1280, 720}}}) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        std::vector<std::shared_ptr<ISample>> samples;
        auto encoder = MakeX264(resource_, OptionOfSize(c.width, c.height), &samples);
        ASSERT_TRUE(encoder);
        EXPECT_EQ(encoder->GetName(), "X264");
        // Two requests in a row check that the second is honoured although an IDR has just been
        // made, and picture 7 then checks that a request does not stick.
        const std::set<int> keyRequests = {5, 6};
        for (int i = 0; i < 9; ++i) {
            auto picture = Picture(resource_, c.width, c.height, i);
            ASSERT_TRUE(encoder->Encode(picture, keyRequests.count(i) > 0)) << i;
            // Checked right after each Encode, so an encoder that held pictures back for lookahead
            // or reordering would fail at the first one. The assertion also guards the back()
            // below, which is undefined on an empty vector.
            ASSERT_EQ(samples.size(), static_cast<size_t>(i + 1)) << "one access unit per picture";
            const ISample& sample = *samples.back();
            EXPECT_EQ(sample.GetTimestamp(), picture->GetTimestamp()) << i;
            EXPECT_EQ(sample.GetResolution(), c.encoded) << i;
            const auto types = NalTypes(sample);
            // The first picture has to be a key frame without being asked for, as a decoder has
            // nothing earlier to refer to.
            const bool key = i == 0 || keyRequests.count(i) > 0;
            EXPECT_EQ(Has(types, 5), key) << i;   // IDR slice
            EXPECT_EQ(Has(types, 7), key) << i;   // SPS
            EXPECT_EQ(Has(types, 8), key) << i;   // PPS
            EXPECT_EQ(Has(types, 1), !key) << i;  // non-IDR slice
            if (key) {
                // std::find gives the first of each type. A missing SPS or PPS yields end() and
                // fails the order check as well; a missing IDR slice would pass it, and is caught
                // by the presence check above.
                const auto sps = std::find(types.begin(), types.end(), 7);
                const auto pps = std::find(types.begin(), types.end(), 8);
                const auto idr = std::find(types.begin(), types.end(), 5);
                EXPECT_TRUE(sps < pps && pps < idr) << i << ": parameter sets come first";
            }
        }
    }
}

TEST_F(EncoderTest, X264StreamDecodesCleanlyAndShowsWhatWasEncoded)
{
    constexpr int kWidth = 640, kHeight = 360;
    std::vector<std::shared_ptr<ISample>> samples;
    auto encoder = MakeX264(resource_, OptionOfSize(kWidth, kHeight), &samples);
    ASSERT_TRUE(encoder);
    // The request at picture 8 puts a second IDR with its parameter sets into the middle of the
    // stream, so the decoder also has to get across a restart.
    for (int i = 0; i < 12; ++i)
        ASSERT_TRUE(encoder->Encode(Picture(resource_, kWidth, kHeight, i), i == 8));

    kstest::TempFolders folders;
    const std::string stream = folders.path("stream.h264");
    {
        // The units can be written back to back because each NAL unit brings its start code. The
        // inner scope closes the file, and so flushes it, before ffmpeg opens it.
        std::ofstream out(stream, std::ios::binary);
        for (const auto& s : samples)
            out.write(reinterpret_cast<const char*>(s->GetData()), s->GetSize());
    }
    std::string output;
    // The null output makes ffmpeg decode the whole stream and discard the pictures, so this run
    // looks for errors in all twelve pictures, not only in the one compared below.
    EXPECT_EQ(Ffmpeg({"-f", "h264", "-i", stream, "-f", "null", "-"}, &output), 0);
    // Checked apart from the exit code, because ffmpeg can conceal damage, print an error and
    // still exit with 0.
    EXPECT_EQ(output, "") << "the decoder complained";

    const std::string first = folders.path("first.bgra");
    ASSERT_EQ(Ffmpeg({"-f", "h264", "-i", stream, "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "bgra", first},
                     &output),
              0)
        << output;
    const std::string decoded = kstest::ReadFile(first);
    // 640 * 360 * 4 = 921600 bytes. This has to be an assertion, since the loop below indexes
    // `decoded` by these dimensions.
    ASSERT_EQ(decoded.size(), static_cast<size_t>(kWidth) * kHeight * 4);
    auto original = Picture(resource_, kWidth, kHeight, 0);
    double squares = 0;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            for (int k = 0; k < 3; ++k) {
                // The original is addressed through its line size, while ffmpeg's raw video is
                // tightly packed. Only k = 0 to 2 are compared: NV12 carries no alpha.
                const double a = original->GetData()[static_cast<size_t>(y) * original->GetLinesize() + x * 4 + k];
                // char may be signed, and a byte of 200 would then turn into -56 without the cast.
                const double b = static_cast<uint8_t>(decoded[(static_cast<size_t>(y) * kWidth + x) * 4 + k]);
                squares += (a - b) * (a - b);
            }
    const double mse = squares / (static_cast<double>(kWidth) * kHeight * 3);
    // Identical pictures would divide by zero, so they get a fixed high value. The limit of 32 dB
    // below corresponds to a mean squared error of about 41, or roughly 6 levels per colour byte.
    const double psnr = mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
    // Colour conversion and 4:2:0 alone cost a few dB; a wrong plane, offset
    // or colour order ends far below this.
    EXPECT_GT(psnr, 32.0);
}

TEST(X264Rate, FromTheOption)
{
    // A bitrate or max_bitrate of 0 means not given: the rate is then derived from size and hd
    // mode, or the default cap applies.
    struct Case {
        const char* what;
        int width, height;
        bool hd;
        uint32_t bitrate, max_bitrate;
        uint32_t expected;
        const char* preset;
    };
    // In every row the preset follows the hd flag alone. The last row passes two values that do
    // not fit 16 bits; cut down they would be 34464 and 4464, so a loss in either one shows up in
    // the result.
    const Case cases[] = {
        {"1080p derived", 1920, 1080, false, 0, 0, 7800, "ultrafast"},
        {"1080p hd derived", 1920, 1080, true, 0, 0, 8784, "veryfast"},
        {"asked above the default cap", 1920, 1080, false, 20000, 0, 10000, "ultrafast"},
        {"derived under a lower cap", 1920, 1080, false, 0, 5000, 5000, "ultrafast"},
        // Not cut to its low 16 bits (70000 would become 4464).
        {"above 16 bits", 1920, 1080, false, 70000, 90000, 70000, "ultrafast"},
        {"cap above 16 bits", 1920, 1080, true, 100000, 70000, 70000, "veryfast"},
    };
    for (const Case& c : cases) {
        EncodeOption option = OptionOfSize(c.width, c.height);
        option.hd_mode = c.hd;
        option.bitrate = c.bitrate;
        option.max_bitrate = c.max_bitrate;
        // X264RateFor needs only the option, so the table runs without creating an encoder.
        const X264Rate rate = X264RateFor(option);
        EXPECT_EQ(rate.bitrate, c.expected) << c.what;
        EXPECT_STREQ(rate.preset, c.preset) << c.what;
    }
}

TEST_F(EncoderTest, X264InitLogsItsRateAndRefusesWhatItCannotFeed)
{
    // The collector has to exist before Create, which is when the rate is logged.
    grltest::LogLines log;
    EncodeOption option = OptionOfSize(320, 180);
    option.bitrate = 70000;
    option.max_bitrate = 90000;
    X264Encoder::Builder builder;
    EXPECT_TRUE(builder.Create(resource_, kH264Nv12, option));
    // Comparing the whole list also proves that the line appears exactly once. It is read before
    // the refused calls below, so nothing they log can get into it.
    EXPECT_EQ(log.Texts("Init"), (std::vector<std::string>{"Bitrate = 70000"}));

    // The builder lists both formats among its capabilities, yet Create turns them down, so a
    // listed format does not promise an encoder.
    for (Fourcc format : {kFourccYUY2, kFourccAYUV})
        EXPECT_FALSE(builder.Create(resource_, {kFourccH264, format, 1920, 1080, 30}, option))
            << FourccToString(format);
    EXPECT_FALSE(builder.Create(resource_, kH264Nv12, OptionOfSize(0, 0))) << "a 0 x 0 size";
}

TEST(X264Builder, CapabilitiesFollowTheFourKSwitch)
{
    for (bool big : {false, true}) {
        // The variable is scoped to one pass of the loop and put in place before the builder is
        // made, so the capabilities are read under this pass's setting.
        grltest::ScopedEnv force("VIDEO_SOURCE_FORCE_4K", big ? "" : nullptr);
        const auto capabilities = X264Encoder::Builder().GetCapabilities();
        // An assertion, because the loop below indexes three entries. Their order, NV12 first, is
        // checked too.
        ASSERT_EQ(capabilities.size(), 3u);
        const Fourcc formats[] = {kFourccNV12, kFourccYUY2, kFourccAYUV};
        for (size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(capabilities[i].codec, kFourccH264);
            EXPECT_EQ(capabilities[i].pixfmt, formats[i]);
            EXPECT_EQ(capabilities[i].max_width, big ? 3840 : 1920);
            EXPECT_EQ(capabilities[i].max_height, big ? 2160 : 1080);
            EXPECT_EQ(capabilities[i].max_frame_rate, 30);
        }
    }
}

TEST_F(EncoderTest, GpuBackEndsReportThemselvesUnavailable)
{
    grltest::LogLines log;
    // This has to be the first factory made in the process. The QSV and Nvidia probes log only
    // when they run, so an earlier factory would bring their counts down to 0.
    VideoEncoderFactory factory(resource_);
    // The Media SDK offers no Direct3D 11 route here; neither driver runtime
    // is where the loader looks.
    EXPECT_EQ(log.Count("when QSV init mfx session"), 1u);
    EXPECT_EQ(log.Count("AMF Failed to initialize, 1"), 1u);
    EXPECT_EQ(log.Count("when load library libnvidia-encode.so.1"), 1u);
    EXPECT_EQ(QsvEncoder::GetMaxPriority(), -1);
    // The probes run once per process; every builder made later still says so.
    log.Clear();
    // The AMF line comes from each builder and returns with the second factory, while the QSV and
    // Nvidia lines belong to the probes and do not.
    VideoEncoderFactory second(resource_);
    EXPECT_EQ(log.Count("when QSV init mfx session"), 0u);
    EXPECT_EQ(log.Count("AMF Failed to initialize, 1"), 1u);
    EXPECT_EQ(log.Count("when load library"), 0u);

    // Each refuses to make an encoder: there is no device to encode on.
    for (const auto& builder : factory.builders()) {
        // The GPU builders are picked by name, so a renamed one would drop out of this check
        // without failing it.
        if (builder->GetName() == "QSV" || builder->GetName() == "AMF" ||
            builder->GetName() == "Nvidia Video Codec SDK") {
            // The choice test below gets an x264 encoder for the same request and default option,
            // so the refusal comes from the back end and not from what was asked.
            EXPECT_FALSE(builder->Create(resource_, {kFourccH264, kFourccNV12, 1920, 1080, 30}, EncodeOption()))
                << builder->GetName();
        }
    }
    log.Clear();
    CustomD3D11Device device(resource_);
    EXPECT_EQ(device.Init(nullptr, 0, 0), MFX_ERR_DEVICE_FAILED);
    EXPECT_TRUE(log.Contains("Error(0x887a0002) when EnumAdapters"));
}

TEST_F(EncoderTest, ChoiceByPriorityWithTheEnvironmentOverridesLandsOnX264)
{
    const EncoderCapability raw{kFourccRAW0, kFourccNV12, 1920, 1080, 30};
    // `set` names the variables given the value "1" for the row. `priorities` must list all the
    // builders, as it is compared with the logged map as a whole.
    struct Case {
        const char* what;
        std::vector<const char*> set;
        bool hardware;
        EncoderCapability request;
        std::map<std::string, int> priorities;  // as the factory logs them
        const char* chosen;                     // empty: none
        const char* warning;
    };
    // A negative number marks a back end that cannot be used. Among the rest the highest priority
    // that can serve the request wins.
    const std::map<std::string, int> defaults = {{"QSV", -1}, {"AMF", -2}, {"Nvidia Video Codec SDK", -1},
                                                 {"X264", 60}, {"RAW", 10}, {"File Saver", 0}};
    // Works on a copy, so each row states only what differs from the defaults.
    auto with = [&](std::map<std::string, int> changes) {
        auto result = defaults;
        for (const auto& [name, priority] : changes)
            result[name] = priority;
        return result;
    };
    // Priority decides only among encoders that serve the requested codec: a raw request goes to
    // RAW at 10 although X264 has 60, and with x264 disabled an H.264 request finds nothing
    // although RAW is still at 10. Forcing raises a builder to 100, but not a GPU one whose
    // runtime is absent.
    const Case cases[] = {
        {"defaults", {}, true, kH264Nv12, defaults, "X264", nullptr},
        {"hardware acceleration off", {}, false, kH264Nv12, defaults, "X264", nullptr},
        {"GPU back ends cannot be forced",
         {"VIDEO_SOURCE_USE_QSV_ENCODER", "VIDEO_SOURCE_USE_AMF_ENCODER",
          "VIDEO_SOURCE_USE_NVIDIA_VIDEO_CODEC_SDK_ENCODER"},
         true, kH264Nv12, defaults, "X264", nullptr},
        {"x264 disabled", {"VIDEO_SOURCE_DISABLE_X264_ENCODER"}, true, kH264Nv12, with({{"X264", -1}}), "",
         nullptr},
        {"forcing beats disabling",
         {"VIDEO_SOURCE_USE_X264_ENCODER", "VIDEO_SOURCE_DISABLE_X264_ENCODER"},
         true, kH264Nv12, with({{"X264", 100}}), "X264", "X264 encoder priority set to 100, only for debug"},
        {"raw disabled", {"VIDEO_SOURCE_DISABLE_RAW_ENCODER"}, true, kH264Nv12, with({{"RAW", -1}}), "X264",
         nullptr},
        {"file saver forced for a raw request", {"VIDEO_SOURCE_USE_FILE_SAVER_ENCODER"}, true, raw,
         with({{"File Saver", 100}}), "File Saver", "File Saver encoder priority set to 100, only for debug"},
        {"raw request without the saver", {}, true, raw, defaults, "RAW", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The variables stay set until the end of the row and are in place before the factory is
        // made, because the priorities are logged during its construction.
        std::vector<std::unique_ptr<grltest::ScopedEnv>> env;
        for (const char* name : c.set)
            env.push_back(std::make_unique<grltest::ScopedEnv>(name, "1"));
        grltest::LogLines log;
        VideoEncoderFactory factory(resource_);
        std::map<std::string, int> logged;
        for (const auto& text : log.Texts("VideoEncoderFactory")) {
            const auto comma = text.find(", priority = ");
            // rfind with position 0 is a starts-with test. The prefix is 15 characters long and
            // the separator 13, so "Encoder name = X264, priority = 60" has its comma at 19 and
            // gives "X264" and 60. A change to either text must change these numbers too.
            if (text.rfind("Encoder name = ", 0) == 0 && comma != std::string::npos)
                logged[text.substr(15, comma - 15)] = std::stoi(text.substr(comma + 13));
        }
        EXPECT_EQ(logged, c.priorities);

        EncodeOption option;
        option.hardware_accelerate = c.hardware;
        factory.SetOption(option);
        factory.SetCapabilities({c.request});
        factory.SetOutput([](std::shared_ptr<ISample>) {});
        auto encoder = factory.Create();
        // Finding no encoder is a valid outcome here, so the name is asked for only when there is
        // one.
        EXPECT_EQ(encoder ? encoder->GetName() : std::string(), c.chosen);
        if (!encoder) {
            EXPECT_TRUE(log.Contains("NO ENCODER AVAILABLE!!!"));
        }
        if (c.warning) {
            EXPECT_EQ(log.Count(c.warning), 1u);
        } else {
            // Rows without a warning must not log any debug notice, which also covers the GPU
            // variables that are set but have no effect.
            EXPECT_EQ(log.Count("only for debug"), 0u);
        }
    }
}

TEST_F(EncoderTest, FileSaverWritesOneFilePerPictureSize)
{
    kstest::TempFolders folders;
    // The saver writes into the current folder, which is shared by the whole process, hence the
    // saved path.
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(folders.root());
    // NV12 has a full plane of luma and half as much chroma, so 1.5 bytes per pixel; BGRA has 4.
    struct Case {
        Fourcc format;
        const char* extension;
        double bytesPerPixel;
    };
    for (const Case& c : {Case{kFourccNV12, "yuv", 1.5}, Case{kFourccBGRA, "rgb", 4}}) {
        SCOPED_TRACE(FourccToString(c.format));
        grltest::LogLines log;
        auto saver = FileSaver::Builder().Create(resource_, {kFourccRAW0, c.format, 3840, 2160, 60}, EncodeOption());
        ASSERT_TRUE(saver);
        bool called = false;
        saver->SetOutput([&](std::shared_ptr<ISample>) { called = true; });
        std::vector<std::shared_ptr<VectorPixmap>> pictures;
        for (int i = 0; i < 3; ++i)
            pictures.push_back(Picture(resource_, 64, 48, i));
        // The size changes in mid-stream without a new saver, which must then go on in a second
        // file.
        for (int i = 0; i < 2; ++i)
            pictures.push_back(Picture(resource_, 32, 16, i));
        for (const auto& p : pictures)
            EXPECT_TRUE(saver->Encode(p, false));
        // Destroying the saver before the files are read ensures that nothing is still waiting in
        // its buffers.
        saver.reset();
        EXPECT_FALSE(called) << "the saver makes no samples";

        const std::string name = FourccToString(c.format) + "." + c.extension;
        const std::string big = folders.root() + "/videosource_64x48_" + name;
        const std::string small = folders.root() + "/videosource_32x16_" + name;
        // Five pictures but two lines: a file is announced when it is started, not at each
        // picture. The format is part of the name, so the two cases do not share files.
        EXPECT_EQ(log.Texts("Encode"), (std::vector<std::string>{"Write data to file, filename = " + big,
                                                                 "Write data to file, filename = " + small}));
        const std::string first = kstest::ReadFile(big);
        // For NV12 this is 3 * 64 * 48 * 1.5 = 13824 bytes. The pictures are BGRA in both cases,
        // so the size also shows that they were converted.
        EXPECT_EQ(first.size(), static_cast<size_t>(3 * 64 * 48 * c.bytesPerPixel));
        EXPECT_EQ(kstest::ReadFile(small).size(), static_cast<size_t>(2 * 32 * 16 * c.bytesPerPixel));
        // Only BGRA is stored as it was given and can be compared byte for byte. Reading the
        // picture as one block relies on its rows having no padding, 256 bytes each.
        if (c.format == kFourccBGRA) {
            EXPECT_EQ(first.substr(0, 64 * 48 * 4),
                      std::string(reinterpret_cast<const char*>(pictures[0]->GetData()), 64 * 48 * 4));
        }
    }
    // Later tests in this process must not start out in the temporary folder.
    std::filesystem::current_path(previous);
}

}  // namespace
