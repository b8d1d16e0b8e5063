// The encoder choice: builders ranked by priority with the environment
// overrides, requested capabilities ordered and matched, the encode size
// narrowed to the match, the first encoder that initialises wins, and its
// samples stamped with the requested capability.
//
// The hardware builders cannot work on this machine, so the ranking is shown
// with stand-ins that answer the registered builders' names and priorities
// and record every Create they are asked for.
#include <gtest/gtest.h>

#include <functional>

#include "tests/videosource/GrablineTestSupport.h"
#include "videosource/capture/WindowsResource.h"
#include "videosource/pipeline/encoders/VideoEncoderFactory.h"

using namespace videosource;

namespace {

constexpr EncoderCapability kH264{kFourccH264, kFourccNV12, 1920, 1080, 30};
constexpr EncoderCapability kH265{kFourccH265, kFourccNV12, 1920, 1080, 30};
constexpr EncoderCapability kRawNv12{kFourccRAW0, kFourccNV12, 1920, 1080, 30};

// Compares field by field. A field added to EncoderCapability must be added here too, or the tests
// would pass while it differs.
bool Same(const EncoderCapability& a, const EncoderCapability& b)
{
    return a.codec == b.codec && a.pixfmt == b.pixfmt && a.max_width == b.max_width &&
           a.max_height == b.max_height && a.max_frame_rate == b.max_frame_rate;
}

// Holds its values by copy, so a recorded call still shows what reached Create after the factory's
// option changes or the factory is gone.
struct CreateCall {
    std::string name;
    EncoderCapability capability;
    EncodeOption option;
};

// Delivers its sample inside the Encode call itself and ignores the picture, so tests can pass a
// null picture and look at the result straight afterwards. Encode calls the output without
// checking it, so SetOutput has to come first.
class StubEncoder : public IVideoEncoder {
public:
    explicit StubEncoder(std::string name) : name_(std::move(name)) {}
    void SetOutput(SampleOutput output) override { output_ = std::move(output); }
    std::string GetName() const override { return name_; }
    bool Encode(std::shared_ptr<IPixmap>, bool) override
    {
        // The length matters: the last check on dropped samples expects a log line naming 5 bytes,
        // which is the size of this vector.
        output_(std::make_shared<VectorSample>(std::vector<uint8_t>{0, 0, 0, 1, 0x65}));
        return true;
    }

private:
    std::string name_;
    SampleOutput output_;
};

// Answers with fixed offers and a priority computed from the option it is given. With works false
// it still records the request but returns null, which makes the factory go on to its next
// candidate.
class StubBuilder : public IVideoEncoder::IBuilder {
public:
    StubBuilder(std::string name, std::function<int(const EncodeOption&)> priority,
                std::vector<EncoderCapability> offered, std::vector<CreateCall>* calls, bool works)
        : name_(std::move(name)), priority_(std::move(priority)), offered_(std::move(offered)), calls_(calls),
          works_(works)
    {
    }
    std::string GetName() const override { return name_; }
    int GetPriority(const EncodeOption& option) const override { return priority_(option); }
    std::vector<EncoderCapability> GetCapabilities() const override { return offered_; }
    std::unique_ptr<IVideoEncoder> Create(std::shared_ptr<WindowsResource>, const EncoderCapability& capability,
                                          const EncodeOption& option) override
    {
        // Recorded before the outcome is decided, so refused attempts appear in the list as well
        // as successful ones.
        calls_->push_back({name_, capability, option});
        return works_ ? std::make_unique<StubEncoder>(name_) : nullptr;
    }

private:
    std::string name_;
    std::function<int(const EncodeOption&)> priority_;
    std::vector<EncoderCapability> offered_;
    // Borrowed, not owned: the vector belongs to the test fixture and must outlive the builder.
    // The factories holding these builders are locals of the test bodies, so they are gone before
    // the fixture is.
    std::vector<CreateCall>* calls_;
    bool works_;
};

// The first number applies with hardware acceleration, the second without: Rate(60, 80) gives 60
// when it is on and 80 when it is off. Both are captured by value, so the returned function stays
// valid after this call.
std::function<int(const EncodeOption&)> Rate(int on, int off)
{
    return [on, off](const EncodeOption& o) { return o.hardware_accelerate ? on : off; };
}

// The six registered builders as a machine with every hardware encoder
// present would rank them (or, with hardwareWorks false, as this one does:
// QSV's probe failed, AMF's runtime and the NVENC interface did not load).
EncoderBuilders SixBuilders(std::vector<CreateCall>* calls, bool hardwareWorks, bool works = false)
{
    const std::vector<EncoderCapability> hw{{kFourccH264, kFourccNV12, 3840, 2160, 60},
                                            {kFourccH265, kFourccNV12, 3840, 2160, 60}};
    // The order of insertion is part of the test. QSV and AMF have equal priorities, and the
    // expected lists put QSV first, so a tie must keep the order given here.
    EncoderBuilders b;
    b.push_back(std::make_shared<StubBuilder>(
        "RAW", Rate(10, 10),
        std::vector<EncoderCapability>{kRawNv12, {kFourccRAW0, kFourccBGRA, 1920, 1080, 30}}, calls, works));
    // Priority 0 keeps this builder out of the expected lists although it offers a requested pair;
    // it shows up only in the case that forces it through the environment.
    b.push_back(std::make_shared<StubBuilder>(
        "File Saver", Rate(0, 0),
        std::vector<EncoderCapability>{{kFourccRAW0, kFourccNV12, 3840, 2160, 60}}, calls, works));
    b.push_back(std::make_shared<StubBuilder>(
        "X264", Rate(60, 80),
        std::vector<EncoderCapability>{kH264, {kFourccH264, kFourccYUY2, 1920, 1080, 30},
                                       {kFourccH264, kFourccAYUV, 1920, 1080, 30}},
        calls, works));
    // A negative priority means the builder cannot work. The cases expect such a builder to be
    // left out entirely, not merely tried last.
    b.push_back(std::make_shared<StubBuilder>("QSV", hardwareWorks ? Rate(90, 70) : Rate(-1, -1), hw, calls, works));
    b.push_back(std::make_shared<StubBuilder>("AMF", hardwareWorks ? Rate(90, 70) : Rate(-2, -2), hw, calls, works));
    b.push_back(std::make_shared<StubBuilder>("Nvidia Video Codec SDK", hardwareWorks ? Rate(89, 69) : Rate(-1, -1),
                                              hw, calls, works));
    return b;
}

// Keeps call order and repeats; a caller that wants each builder once has to collapse them itself.
std::vector<std::string> Names(const std::vector<CreateCall>& calls)
{
    std::vector<std::string> names;
    for (const auto& c : calls)
        names.push_back(c.name);
    return names;
}

// Each test gets a new fixture and so an empty call list, but a test that loops over cases has to
// clear the list itself between them.
class EncoderFactoryTest : public ::testing::Test {
protected:
    std::shared_ptr<WindowsResource> resource_ = std::make_shared<WindowsResource>();
    std::vector<CreateCall> calls_;
};

TEST_F(EncoderFactoryTest, BuildersAreTriedByPriorityWithTheEnvironmentOverrides)
{
    struct Case {
        const char* what;
        bool hardware_accelerate;
        bool hardware_works;
        std::vector<std::string> env;
        std::vector<std::string> tried;
        // True where a forcing variable takes effect. The AMF row expects false: its own priority
        // is -2, so the variable does not lift it and no warning is logged.
        bool debug_warning;
    };
    const std::vector<Case> cases = {
        {"hardware first", true, true, {}, {"QSV", "AMF", "Nvidia Video Codec SDK", "X264", "RAW"}, false},
        {"software first", false, true, {}, {"X264", "QSV", "AMF", "Nvidia Video Codec SDK", "RAW"}, false},
        {"no hardware here", true, false, {}, {"X264", "RAW"}, false},
        {"file saver forced", true, false, {"VIDEO_SOURCE_USE_FILE_SAVER_ENCODER"}, {"File Saver", "X264", "RAW"}, true},
        {"use beats disable", false, false,
         {"VIDEO_SOURCE_USE_X264_ENCODER", "VIDEO_SOURCE_DISABLE_X264_ENCODER"}, {"X264", "RAW"}, true},
        {"disabled", false, false, {"VIDEO_SOURCE_DISABLE_X264_ENCODER"}, {"RAW"}, false},
        {"a broken builder cannot be forced", true, false, {"VIDEO_SOURCE_USE_AMF_ENCODER"}, {"X264", "RAW"}, false},
        {"raw disabled", true, false, {"VIDEO_SOURCE_DISABLE_RAW_ENCODER"}, {"X264"}, false},
    };
    for (const auto& c : cases) {
        // Declared inside the loop so that one case's variables are released before the next case
        // starts, yet stay set through the call to Create below.
        std::vector<std::unique_ptr<grltest::ScopedEnv>> env;
        for (const auto& name : c.env)
            env.push_back(std::make_unique<grltest::ScopedEnv>(name, ""));
        calls_.clear();
        VideoEncoderFactory factory(resource_, SixBuilders(&calls_, c.hardware_works));
        EncodeOption option;
        option.hardware_accelerate = c.hardware_accelerate;
        factory.SetOption(option);
        // Every builder refuses, so each one that is tried shows.
        factory.SetCapabilities({kH264, kRawNv12, {kFourccRAW0, kFourccNV12, 3840, 2160, 60}});
        // Started after the factory is set up, so the counts below cover what Create itself logs.
        grltest::LogLines log;
        EXPECT_EQ(factory.Create(), nullptr) << c.what;
        std::vector<std::string> tried = Names(calls_);
        // One builder can match several requests: RAW offers RAW0 with NV12, which two of the
        // three ask for. Only neighbouring repeats are removed, so a builder returned to after
        // another one would still show twice and fail the comparison.
        tried.erase(std::unique(tried.begin(), tried.end()), tried.end());
        EXPECT_EQ(tried, c.tried) << c.what;
        EXPECT_EQ(log.Count("priority set to 100, only for debug"), c.debug_warning ? 1u : 0u) << c.what;
        EXPECT_EQ(log.Count("NO ENCODER AVAILABLE!!!"), 1u) << c.what;
    }
}

TEST_F(EncoderFactoryTest, GetCapabilityAsksTheBuildersOwnPriorities)
{
    grltest::ScopedEnv disable("VIDEO_SOURCE_DISABLE_X264_ENCODER", "1");
    // The builders would succeed here, so a null result from Create shows that the override kept
    // X264 out, not that it refused.
    VideoEncoderFactory factory(resource_, SixBuilders(&calls_, false, true));
    EncodeOption option;
    option.hardware_accelerate = false;
    factory.SetOption(option);
    factory.SetCapabilities({kH264});
    EXPECT_TRUE(Same(factory.GetCapability(), kH264));  // through X264, its own priority is 80
    EXPECT_EQ(factory.Create(), nullptr);                // X264 is -1, RAW does not offer H264
    // No builder was even asked: the failure comes from ranking and matching, before any Create.
    EXPECT_TRUE(calls_.empty());

    factory.SetCapabilities({});
    grltest::LogLines log;
    EXPECT_TRUE(IsEmptyCapability(factory.GetCapability()));
    EXPECT_EQ(factory.Create(), nullptr);
    EXPECT_TRUE(log.Contains("NO ENCODER AVAILABLE!!!"));
}

TEST_F(EncoderFactoryTest, TheMatchNarrowsCapabilityAndEncodeSize)
{
    struct Case {
        Resolution max_resolution;
        Resolution reaching_create;
    };
    // Larger and faster than X264's offer, so the match has to lower both the size and the frame
    // rate.
    const EncoderCapability request{kFourccH264, kFourccNV12, 2560, 1440, 60};
    // The option's size is scaled to fit 1920x1080 with its shape kept. 2560x1600 shrinks by the
    // smaller of 1920/2560 = 0.75 and 1080/1600 = 0.675, giving 1728x1080; 1280x1024 already fits
    // and stays as it is.
    for (const auto& c : {Case{{2560, 1440}, {1920, 1080}}, Case{{1280, 1024}, {1280, 1024}},
                          Case{{2560, 1600}, {1728, 1080}}}) {
        calls_.clear();
        VideoEncoderFactory factory(resource_, SixBuilders(&calls_, false, true));
        EncodeOption option;
        option.max_resolution = c.max_resolution;
        factory.SetOption(option);
        factory.SetCapabilities({request});
        grltest::LogLines log;
        ASSERT_NE(factory.Create(), nullptr);
        // A single call shows that the search ends at the first encoder made: X264 ranks above
        // RAW, and the hardware builders are negative here.
        ASSERT_EQ(calls_.size(), 1u);
        EXPECT_EQ(calls_[0].name, "X264");
        EXPECT_TRUE(Same(calls_[0].capability, kH264));
        EXPECT_EQ(calls_[0].option.max_resolution, c.reaching_create)
            << c.max_resolution.width << "x" << c.max_resolution.height;
        EXPECT_TRUE(log.Contains("Created encoder, name = X264, capability = [codec = H264, pixfmt = NV12, "
                                 "max_width = 1920, max_height= 1080, max_frame_rate = 30]"));
    }
    // The first offered entry with the pair decides; a pair nobody offers is no match.
    const std::vector<EncoderCapability> offered{{kFourccH264, kFourccNV12, 1280, 720, 30}, kH264};
    // The 1280x720 entry wins although the second one is closer to the requested 2560x1440, so the
    // order in which a builder lists its offers matters.
    EXPECT_TRUE(Same(VideoEncoderFactory::MatchCapability(offered, request), offered[0]));
    EXPECT_TRUE(IsEmptyCapability(VideoEncoderFactory::MatchCapability(offered, kH265)));
}

TEST_F(EncoderFactoryTest, RequestedCapabilitiesAreOrderedByTheHdModeRule)
{
    const EncoderCapability yuy2{kFourccH264, kFourccYUY2, 1920, 1080, 30};
    const EncoderCapability small{kFourccH265, kFourccAYUV, 1280, 720, 30};
    const EncoderCapability bgra{kFourccRAW0, kFourccBGRA, 1920, 1080, 30};
    struct Case {
        bool hd;
        std::vector<EncoderCapability> given;
        std::vector<EncoderCapability> sorted;
    };
    // The last two rows give the same pair in both orders and expect each back unchanged, so
    // entries that rank equal must keep the order they were given in.
    const std::vector<Case> cases = {
        // Larger area first, then H265 before H264, then AYUV, YUY2, NV12.
        {true, {kH264, small, yuy2, kH265}, {kH265, yuy2, kH264, small}},
        // Size does not count; encoded codecs before the others; within one
        // codec the lower pixel-format rank first; H264 and H265 equal.
        {false, {bgra, yuy2, kH264}, {kH264, yuy2, bgra}},
        {false, {kH264, kH265}, {kH264, kH265}},
        {false, {kH265, kH264}, {kH265, kH264}},
    };
    for (const auto& c : cases) {
        VideoEncoderFactory factory(resource_, SixBuilders(&calls_, false, false));
        EncodeOption option;
        option.hd_mode = c.hd;
        factory.SetOption(option);
        factory.SetCapabilities(c.given);
        // The result is not needed; the call makes sure the list is read as it stands after a
        // lookup.
        factory.GetCapability();
        // Stops the test on a size mismatch, because the loop below indexes the factory's list by
        // the expected length.
        ASSERT_EQ(factory.capabilities().size(), c.sorted.size());
        for (size_t i = 0; i < c.sorted.size(); ++i)
            EXPECT_TRUE(Same(factory.capabilities()[i], c.sorted[i])) << "hd " << c.hd << " at " << i << ": "
                                                                       << factory.capabilities()[i].ToString();
    }
}

TEST_F(EncoderFactoryTest, SamplesCarryTheRequestedCapabilityAndAnUnsetOutputDropsThem)
{
    const EncoderCapability request{kFourccH264, kFourccNV12, 2560, 1440, 60};
    VideoEncoderFactory factory(resource_, SixBuilders(&calls_, false, true));
    factory.SetCapabilities({request});
    std::vector<std::shared_ptr<ISample>> samples;
    // Set before Create, because an encoder made without an output drops its samples, as the
    // second half shows.
    factory.SetOutput([&](std::shared_ptr<ISample> s) { samples.push_back(std::move(s)); });
    auto encoder = factory.Create();
    ASSERT_NE(encoder, nullptr);
    ASSERT_TRUE(encoder->Encode(nullptr, true));
    ASSERT_EQ(samples.size(), 1u);
    // X264 was created for 1920x1080 at 30, yet the sample names 2560x1440 at 60, so whoever
    // receives it can compare it with what was asked for.
    EXPECT_TRUE(Same(samples[0]->GetCapability(), request));  // the request, not the narrowed match

    // An encoder made while no output was set loses its samples with an
    // error line; nothing throws on the encode thread.
    factory.SetOutput(nullptr);
    auto orphan = factory.Create();
    ASSERT_NE(orphan, nullptr);
    grltest::LogLines log;
    EXPECT_NO_THROW(orphan->Encode(nullptr, false));
    // Still the one sample from the first encoder: the second one's sample must not reach the
    // earlier callback.
    EXPECT_EQ(samples.size(), 1u);
    ASSERT_EQ(log.Count("no output for the encoded sample, 5 bytes dropped"), 1u);
}

TEST_F(EncoderFactoryTest, TheRegisteredBuildersAreLoggedWithPriorityAndCapabilities)
{
    // Must exist before the factory, since the builder lines are written while the factory is
    // constructed.
    grltest::LogLines log;
    VideoEncoderFactory factory(resource_);
    const std::vector<std::string> lines = log.Texts("VideoEncoderFactory");
    // Searched for instead of expected at a fixed place, so the check does not depend on what is
    // logged before it.
    const auto raw = std::find(lines.begin(), lines.end(), "Encoder name = RAW, priority = 10");
    ASSERT_NE(raw, lines.end());
    // Guards the reads of raw[1] and raw[2] below: the name line and its two capability lines need
    // three entries.
    ASSERT_GE(lines.end() - raw, 3);
    EXPECT_EQ(raw[1], "    Capability: [codec = RAW0, pixfmt = NV12, max_width = 1920, max_height= 1080, "
                      "max_frame_rate = 30]");
    EXPECT_EQ(raw[2], "    Capability: [codec = RAW0, pixfmt = BGRA, max_width = 1920, max_height= 1080, "
                      "max_frame_rate = 30]");

    factory.SetCapabilities({kRawNv12});
    auto encoder = factory.Create();
    ASSERT_NE(encoder, nullptr);
    EXPECT_EQ(encoder->GetName(), "RAW");
}

}  // namespace
