// The encode thread: the encode size following the pictures, repeats of a
// still picture, re-made encoders after option changes and failures, key
// frames, dropped pictures and pictures that must never reach an encoder.
// Pictures are put on the queue by the test; the raw encoder makes samples
// whose bytes show which picture was encoded.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "tests/support/TestSupport.h"
#include "tests/videosource/GrablineTestSupport.h"
#include "videosource/capture/WindowsResource.h"
#include "videosource/pipeline/VideoEncoderDirector.h"
#include "videosource/pipeline/encoders/RawEncoder.h"

using namespace videosource;

namespace {

constexpr EncoderCapability kRawBgra{kFourccRAW0, kFourccBGRA, 1920, 1080, 30};

int64_t NowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

class EncoderDirectorTest : public ::testing::Test {
protected:
    void SetUp() override { director_.SetCapabilities({kRawBgra}); }
    void TearDown() override { director_.Stop(); }

    std::shared_ptr<VectorPixmap> Picture(uint16_t w, uint16_t h, uint8_t fill, Fourcc format = kFourccBGRA)
    {
        auto p = std::make_shared<VectorPixmap>(resource_, w, h, format, 1);
        if (p->GetDataSize() > 0)
            std::memset(p->GetData(), fill, p->GetDataSize());
        p->SetTimestamp(NowNs());
        return p;
    }
    // Takes every sample that arrives until `count` are there (or the bound).
    bool Collect(size_t count)
    {
        return kstest::WaitUntil([&] {
            std::shared_ptr<ISample> s;
            while (samples_.WaitDequeue(s, 0))
                received_.push_back(std::move(s));
            return received_.size() >= count;
        });
    }

    std::shared_ptr<WindowsResource> resource_ = std::make_shared<WindowsResource>();
    PixmapQueue pixmaps_{15};
    SampleQueue samples_{15};
    VideoEncoderDirector director_{resource_, &pixmaps_, &samples_,
                                   EncoderBuilders{std::make_shared<RawEncoder::Builder>()}};
    std::vector<std::shared_ptr<ISample>> received_;
};

TEST_F(EncoderDirectorTest, TheEncodeSizeFollowsThePicturesWithinTheMaximum)
{
    struct Row {
        Resolution picture;
        bool changes;
        Resolution encode;  // the factory's size afterwards
    };
    // In order: each row starts where the one before left the factory.
    const std::vector<Row> rows = {
        {{1920, 1080}, false, {1920, 1080}},
        {{2560, 1440}, false, {1920, 1080}},  // scaled into the maximum
        {{1920, 1200}, true, {1728, 1080}},   // scaled, not snapped: aspect similarity 0.9
        {{1920, 1080}, true, {1920, 1080}},   // overlap 0.9 is not above 0.9
        {{1366, 768}, true, {1366, 768}},     // fits; snapped height 768 (768.375)
        {{1366, 768}, false, {1366, 768}},
        {{1279, 719}, true, {1279, 719}},
    };
    grltest::LogLines log;
    for (const auto& row : rows) {
        log.Clear();
        EXPECT_EQ(director_.UpdateOption(row.picture), row.changes) << row.picture.width << "x" << row.picture.height;
        const std::string expected = "max_resolution = " + std::to_string(row.encode.width) + " x " +
                                     std::to_string(row.encode.height) + ", IOU";
        if (row.changes)
            EXPECT_EQ(log.Count(expected), 1u) << row.picture.width << "x" << row.picture.height;
        else
            EXPECT_TRUE(log.Texts("UpdateOption").empty());
    }
}

TEST_F(EncoderDirectorTest, AStillPictureRepeatsFifteenTimesQuicklyThenSlowly)
{
    ASSERT_TRUE(director_.Start());
    auto picture = Picture(64, 36, 0x5A);
    const int64_t captured = picture->GetTimestamp();
    pixmaps_.Enqueue(picture);
    ASSERT_TRUE(Collect(18)) << received_.size();
    EXPECT_EQ(received_[0]->GetTimestamp(), captured);  // the first under its capture time
    std::vector<int64_t> gaps;
    for (size_t i = 1; i < received_.size(); ++i) {
        gaps.push_back(received_[i]->GetTimestamp() - received_[i - 1]->GetTimestamp());
        EXPECT_GT(gaps.back(), 0) << "repeat " << i << " must carry a later stamp";
        EXPECT_EQ(received_[i]->GetSize(), received_[0]->GetSize());
        EXPECT_EQ(received_[i]->GetData()[0], 0x5A);
    }
    // A repeat is stamped when its wait begins, so gap i spans wait i - 1:
    // gap 0 only the first encode, gaps 1 to 15 the fifteen waits at the
    // frame pace, gap 16 the first wait at the minimum pace. The two paces
    // differ more than twentyfold, so only their order is checked, with a
    // wide margin.
    const int64_t slowestQuick = *std::max_element(gaps.begin() + 1, gaps.begin() + 16);
    EXPECT_LT(slowestQuick, gaps[16] / 4) << "repeat 16 must be the first slow one";

    // A new picture starts the quick repeats again.
    pixmaps_.Enqueue(Picture(64, 36, 0x33));
    ASSERT_TRUE(Collect(received_.size() + 3));
    EXPECT_EQ(received_.back()->GetData()[0], 0x33);
}

TEST_F(EncoderDirectorTest, OptionChangesRemakeTheEncoderUnlessOnlyTheMaximumChanged)
{
    grltest::LogLines log;
    ASSERT_TRUE(director_.Start());
    pixmaps_.Enqueue(Picture(64, 36, 1));
    ASSERT_TRUE(Collect(1));
    // The start made one encoder, the first picture's size another.
    EXPECT_EQ(log.Count("Created encoder, name = RAW"), 2u);
    EXPECT_EQ(log.Count("Encode key frame"), 1u);

    EncodeOption option = director_.GetOption();
    option.max_resolution = {1280, 720};  // 64 x 36 still fits
    director_.ChangeOption(option);
    pixmaps_.Enqueue(Picture(64, 36, 2));
    ASSERT_TRUE(kstest::WaitUntil([&] {
        Collect(1);
        return std::any_of(received_.begin(), received_.end(), [](const auto& s) { return s->GetData()[0] == 2; });
    }));
    EXPECT_EQ(log.Count("Created encoder, name = RAW"), 2u);

    option.bitrate = 2000;
    director_.ChangeOption(option);
    EXPECT_EQ(director_.GetOption(), option);
    pixmaps_.Enqueue(Picture(64, 36, 3));
    ASSERT_TRUE(kstest::WaitUntil([&] { return log.Count("Created encoder, name = RAW") == 3; }));
    ASSERT_TRUE(kstest::WaitUntil([&] { return log.Count("Encode key frame") == 2; }));
    // The factory's option took the new rate as well.
    EXPECT_EQ(log.Count("bitrate = 2000"), 1u);
}

TEST_F(EncoderDirectorTest, KeyFrameRequestsAndFailedEncodes)
{
    grltest::LogLines log;
    ASSERT_TRUE(director_.Start());
    pixmaps_.Enqueue(Picture(32, 32, 1));
    ASSERT_TRUE(Collect(1));
    ASSERT_TRUE(kstest::WaitUntil([&] { return log.Count("Encode key frame") == 1; }));
    director_.RequestKeyFrame();
    pixmaps_.Enqueue(Picture(32, 32, 2));
    ASSERT_TRUE(kstest::WaitUntil([&] { return log.Count("Encode key frame") == 2; }));
    EXPECT_EQ(log.Count("Created encoder, name = RAW"), 2u);

    // The raw encoder for BGRA cannot take an NV12 picture: it is dropped,
    // and the next picture goes to a new encoder as a key frame.
    pixmaps_.Enqueue(Picture(32, 32, 3, kFourccNV12));
    ASSERT_TRUE(kstest::WaitUntil([&] { return log.Count("NO processor created") >= 1; }));
    pixmaps_.Enqueue(Picture(32, 32, 4));
    ASSERT_TRUE(kstest::WaitUntil([&] {
        Collect(1);
        return !received_.empty() && received_.back()->GetData()[0] == 4;
    }));
    EXPECT_EQ(log.Count("Created encoder, name = RAW"), 3u);
    EXPECT_EQ(log.Count("Encode key frame"), 3u);
}

TEST_F(EncoderDirectorTest, OnlyTheNewestPictureIsEncodedAndEmptyOnesNever)
{
    // Three samples waiting hold the thread in its pause, so two pictures
    // can pile up before it looks at the queue.
    for (int i = 0; i < 3; ++i)
        samples_.Enqueue(std::make_shared<VectorSample>(std::vector<uint8_t>{0xFF}));
    grltest::LogLines log;
    ASSERT_TRUE(director_.Start());
    pixmaps_.Enqueue(Picture(0, 0, 0));  // a window shrunk to nothing
    pixmaps_.Enqueue(Picture(16, 16, 7));
    received_.clear();
    Collect(3);  // free the sample queue
    received_.clear();
    ASSERT_TRUE(Collect(1));
    EXPECT_EQ(log.Count("Drop a pixmap"), 1u);
    for (const auto& s : received_)
        EXPECT_EQ(s->GetResolution(), (Resolution{16, 16}));
    EXPECT_EQ(log.Count("Skip a 0x0 pixmap"), 0u);  // dropped before it was looked at

    pixmaps_.Enqueue(Picture(0, 0, 0));
    ASSERT_TRUE(kstest::WaitUntil([&] { return log.Count("Skip a 0x0 pixmap") == 1; }));
    const size_t before = received_.size();
    Collect(before);
    for (size_t i = before; i < received_.size(); ++i)
        EXPECT_EQ(received_[i]->GetResolution(), (Resolution{16, 16}));
    EXPECT_EQ(log.Count("Change factory pixmap resolution = 0x0"), 0u);
}

TEST_F(EncoderDirectorTest, WithoutAnEncoderStartFailsButTheThreadKeepsTrying)
{
    director_.SetCapabilities({{kFourccH264, kFourccNV12, 1920, 1080, 30}});
    grltest::LogLines log;
    EXPECT_FALSE(director_.Start());
    pixmaps_.Enqueue(Picture(16, 16, 1));
    ASSERT_TRUE(kstest::WaitUntil([&] { return log.Count("NO ENCODER AVAILABLE!!!") >= 2; }));
    director_.Stop();
    EXPECT_TRUE(log.Contains("VideoEncoderDirector exit"));
    EXPECT_EQ(samples_.SizeApprox(), 0u);
}

}  // namespace
