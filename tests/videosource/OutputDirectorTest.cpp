// The output side: frame records made from samples, fan-out with retries of
// refused samples, the resolution log line, and the debug file output.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "tests/support/TestSupport.h"
#include "tests/videosource/GrablineTestSupport.h"
#include "videosource/pipeline/VideoOutputDirector.h"

using namespace videosource;

namespace {

// The resolution and the capability are set independently: with the defaults a 1280x720 sample
// carries a capability of 1920x1080. Tests about size changes vary only the resolution.
std::shared_ptr<VectorSample> Sample(std::vector<uint8_t> bytes, Resolution size = {1280, 720},
                                     EncoderCapability capability = {kFourccH264, kFourccNV12, 1920, 1080, 30})
{
    auto s = std::make_shared<VectorSample>(std::move(bytes));
    s->SetResolution(size);
    s->SetCapability(capability);
    return s;
}

// Refuses its first `refusals` offers, then takes everything.
class CountingOutput : public IVideoOutput {
public:
    explicit CountingOutput(int refusals = 0) : refusals_(refusals) {}
    bool Feed(std::shared_ptr<ISample> sample) override
    {
        // Keeps the bare address, for comparing identity only; the sample may be gone by the time
        // a test looks.
        offers.push_back(sample.get());
        // The comparison sees the value before the decrement. With 2 refusals it sees 2, 1, 0 and
        // so returns false, false, true; afterwards the counter is negative and every offer is
        // taken.
        return refusals_-- <= 0;
    }
    std::vector<const ISample*> offers;

private:
    int refusals_;
};

TEST(VideoFrame, CarriesMillisecondsAndSixteenBitSizes)
{
    struct Case {
        int64_t ns;
        uint32_t ms;
    };
    // Nanoseconds are divided by 1000000 and cut to 32 bits. The second case is 2^32 + 5
    // milliseconds, which wraps to 5; the third is just short of a millisecond and truncates to 0.
    for (const auto& c : {Case{5000000000000, 5000000}, Case{(int64_t{1} << 32) * 1000000 + 5000000, 5},
                          Case{999999, 0}}) {
        auto s = Sample({1, 2, 3}, {70000, 720});
        s->SetTimestamp(c.ns);
        const VideoFrame f = MakeVideoFrame(*s);
        EXPECT_EQ(f.timestamp, c.ms) << c.ns;
        // 70000 does not fit 16 bits, so the record carries 70000 - 65536 = 4464.
        EXPECT_EQ(f.width, 70000 & 0xFFFF);
        EXPECT_EQ(f.height, 720);
        EXPECT_EQ(f.size, 3u);
        EXPECT_EQ(f.capability.codec, kFourccH264);
    }
    EXPECT_TRUE(SingleVideoOutput(nullptr).Feed(Sample({1})));  // no call-back: dropped as taken
}

TEST(MultiVideoOutput, RefusersAloneAreOfferedTheSampleAgainAndANewSampleGoesToAll)
{
    auto first = std::make_shared<CountingOutput>();
    auto second = std::make_shared<CountingOutput>(2);
    MultiVideoOutput multi;
    multi.AddOutput(first);
    multi.AddOutput(second);
    multi.AddOutput(first);  // once only
    auto a = Sample({1});
    // Feed reports true only once every output has taken the sample. The first output takes it at
    // once and is left out of the repeats, while the second refuses twice: 1 offer against 3.
    EXPECT_FALSE(multi.Feed(a));
    EXPECT_FALSE(multi.Feed(a));
    EXPECT_TRUE(multi.Feed(a));
    EXPECT_EQ(first->offers.size(), 1u);
    EXPECT_EQ(second->offers.size(), 3u);

    // A sample refused and then given up (a stop) does not narrow the next
    // sample to the one that refused.
    auto third = std::make_shared<CountingOutput>(1);
    multi.AddOutput(third);
    // Here the first two outputs take the sample and only the third refuses. Its single refusal is
    // then used up, so the next sample can succeed in one call.
    EXPECT_FALSE(multi.Feed(Sample({2})));
    auto b = Sample({3});
    EXPECT_TRUE(multi.Feed(b));
    EXPECT_EQ(first->offers.back(), b.get());
    EXPECT_EQ(second->offers.back(), b.get());
    EXPECT_EQ(third->offers.back(), b.get());

    // The result tells whether the output was registered, so removing it a second time gives
    // false.
    EXPECT_TRUE(multi.RemoveOutput(second.get()));
    EXPECT_FALSE(multi.RemoveOutput(second.get()));
}

TEST(VideoOutputDirector, OffersEverySampleUntilTakenAndLogsSizeChanges)
{
    SampleQueue queue(15);
    VideoOutputDirector director(&queue);
    auto output = std::make_shared<CountingOutput>(2);
    director.AddOutput(output);
    // Set up before Start so that the thread's first line is caught as well.
    grltest::LogLines log;
    director.Start();
    for (const auto& s : {Sample({1}, {1280, 720}), Sample({2}, {1920, 1080}), Sample({3}, {1920, 1080})})
        queue.Enqueue(s);
    // Two refusals and one acceptance of the first sample, then one offer for each of the other
    // two, make 5.
    ASSERT_TRUE(kstest::WaitUntil([&] { return output->offers.size() == 5; }));
    // Stopping before the log is read makes sure the exit line is in it. The third sample has the
    // size of the second and therefore adds no line.
    director.Stop();
    EXPECT_EQ(log.Texts("Run"), (std::vector<std::string>{"output thread run", "Sample resolution changed to 1280x720",
                                                          "Sample resolution changed to 1920x1080",
                                                          "output thread exit"}));
}

TEST(VideoOutputDirector, StopEndsTheRetriesOfASampleNobodyTakes)
{
    SampleQueue queue(15);
    VideoOutputDirector director(&queue);
    // So many refusals that the output accepts nothing within the test.
    auto output = std::make_shared<CountingOutput>(1 << 30);
    director.AddOutput(output);
    director.Start();
    queue.Enqueue(Sample({1}));
    ASSERT_TRUE(kstest::WaitUntil([&] { return output->offers.size() >= 3; }));
    director.Stop();  // returns: the retry pause is woken
    const size_t offers = output->offers.size();
    director.Start();  // and starts again
    director.Stop();
    // An unchanged count shows that the abandoned sample is not offered again after the restart,
    // and that nothing was offered after the first Stop.
    EXPECT_EQ(output->offers.size(), offers);
}

// Runs each test with a temporary folder as the working directory, because FileVideoOutput writes
// to "./". The directory belongs to the whole process, so TearDown puts the old one back, and does
// so before dir_ is destroyed.
class FileOutputTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        old_ = std::filesystem::current_path();
        std::filesystem::current_path(dir_.root());
    }
    void TearDown() override { std::filesystem::current_path(old_); }
    std::vector<std::filesystem::path> Files() const
    {
        std::vector<std::filesystem::path> files;
        for (const auto& e : std::filesystem::directory_iterator(dir_.root()))
            if (e.path().filename().string().rfind("videosource_", 0) == 0)
                files.push_back(e.path());
        return files;
    }
    kstest::TempFolders dir_;
    std::filesystem::path old_;
};

TEST_F(FileOutputTest, EncodedBytesGoBackToBackIntoOneFileNamedAfterTheFirstSample)
{
    grltest::LogLines log;
    {
        FileVideoOutput output;  // the file is complete once it is gone
        EXPECT_TRUE(output.Feed(Sample({0, 0, 0, 1, 0x67}, {1280, 720})));
        // A different resolution on purpose: the output must go on with the file it has open
        // instead of starting another.
        EXPECT_TRUE(output.Feed(Sample({0, 0, 0, 1, 0x65, 9}, {1920, 1080})));
    }
    const auto files = Files();
    ASSERT_EQ(files.size(), 1u);
    const std::string name = files[0].filename().string();
    // The time in the name varies, so only its length is compared, against a sample name of the
    // same form. The fixed tail "_1280x720.h264" has 14 characters.
    EXPECT_EQ(name.size(), std::string("videosource_20261215-161900_1280x720.h264").size()) << name;
    EXPECT_EQ(name.substr(name.size() - 14), "_1280x720.h264");
    EXPECT_EQ(log.Count("Write encoded data to file, filename = ./" + name), 1u);
    // The explicit length of 11 (5 + 6 bytes) is needed because the data begins with a zero byte,
    // where a plain C string would end.
    EXPECT_EQ(kstest::ReadFile(files[0].string()), std::string("\0\0\0\1\x67\0\0\0\1\x65\x09", 11));
}

TEST(FileVideoOutput, ExtensionByCodecAndPixelFormat)
{
    struct Case {
        EncoderCapability capability;
        const char* extension;
    };
    // An H.264 or H.265 codec decides the extension whatever the pixel format is. For raw video
    // the pixel format decides, and formats without an extension of their own fall back to "dat",
    // as does an empty capability.
    for (const auto& c : {Case{{kFourccH264, kFourccNV12}, "h264"}, Case{{kFourccH265, kFourccAYUV}, "h265"},
                          Case{{kFourccRAW0, kFourccBGRA}, "rgb"}, Case{{kFourccRAW0, kFourccNV12}, "yuv"},
                          Case{{kFourccRAW0, kFourccYUY2}, "dat"}, Case{{}, "dat"}})
        EXPECT_EQ(FileVideoOutput::Extension(c.capability), c.extension) << c.capability.ToString();
}

}  // namespace
