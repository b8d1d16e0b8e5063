// The facade's contracts that need no picture: settings, the back-pressure
// rule of the frame queue, opening without a usable sink, grabs without a
// worker, supported codecs.
#include <gtest/gtest.h>

#include "VsTestSupport.h"
#include "videosink/VidsinkApi.h"

namespace {

class Facade : public ::testing::Test {
protected:
    void SetUp() override
    {
        log_ = &vstest::SinkLogCapture::Get();
        log_->Clear();
    }
    vstest::SinkLogCapture* log_ = nullptr;
    const std::vector<unsigned char> frame_ = std::vector<unsigned char>(100, 0x42);
};

TEST_F(Facade, TryFeedRefusesWhileMoreThanFiveWaitAndLogsOncePerRun)
{
    VidsinkApi api;  // never opened: nothing takes frames from the queue
    for (int i = 0; i < 6; ++i)
        EXPECT_TRUE(api.TryFeedData(frame_.data(), static_cast<uint32_t>(frame_.size()))) << "frame " << i;
    for (int i = 0; i < 4; ++i)
        EXPECT_FALSE(api.TryFeedData(frame_.data(), static_cast<uint32_t>(frame_.size())));
    EXPECT_EQ(log_->Count("Buffer count 6 > 5, this frame will be ignore"), 1);

    // Forcing always queues, warns, and tells the new count.
    EXPECT_EQ(api.ForceFeedData(frame_.data(), static_cast<uint32_t>(frame_.size())), 7u);
    EXPECT_EQ(log_->Count("Too many buffer: 6"), 1);
    EXPECT_FALSE(api.TryFeedData(frame_.data(), static_cast<uint32_t>(frame_.size())));
    // The refusal run did not end, so no second line.
    EXPECT_EQ(log_->Count("this frame will be ignore"), 1);
}

TEST_F(Facade, WaitForRoomTellsWhetherTheNextFrameWouldBeTaken)
{
    VidsinkApi api;  // never opened: the queue only fills
    EXPECT_TRUE(api.WaitForRoom(0));
    for (int i = 0; i < 6; ++i)
        ASSERT_TRUE(api.TryFeedData(frame_.data(), static_cast<uint32_t>(frame_.size())));
    EXPECT_FALSE(api.WaitForRoom(10)) << "six frames wait and no worker takes one";
    EXPECT_FALSE(api.TryFeedData(frame_.data(), static_cast<uint32_t>(frame_.size())));
}

TEST_F(Facade, SettingsAreNormalisedAndLogged)
{
    struct {
        int mode;
        const char* logged;
    } const modes[] = {{7, "Aspect mode changed from 1 to 0"},
                       {2, "Aspect mode changed from 0 to 2"},
                       {2, "Aspect mode changed from 2 to 2"},
                       {-1, "Aspect mode changed from 2 to 0"},
                       {1, "Aspect mode changed from 0 to 1"}};
    VidsinkApi api;
    for (const auto& m : modes) {
        api.SetAspectRatioMode(static_cast<VskAspectRatioMode>(m.mode));
        EXPECT_TRUE(log_->Contains(m.logged)) << m.logged;
    }
    api.SetCodec("H264");
    EXPECT_TRUE(log_->Contains("Codec: h264"));
    api.SetWindowId(1234);
    EXPECT_TRUE(log_->Contains("Window id: 1234"));
    const VskRect area = api.GetRenderArea();
    EXPECT_EQ(area.x, 0);
    EXPECT_EQ(area.y, 0);
    EXPECT_EQ(area.width, 0);
    EXPECT_EQ(area.height, 0);
    EXPECT_EQ(api.GetSupportedCodecs(), (std::vector<std::string>{"h264", "h265", "vp8", "i420"}));
}

TEST_F(Facade, OpenWithoutAUsableSinkFailsEveryTime)
{
    VidsinkApi api;
    api.SetCodec("mpeg2");  // no decoder of any sink accepts it
    api.SetWindowId(0);
    EXPECT_FALSE(api.Open());
    EXPECT_EQ(log_->Count("Fail to create QSV sink"), 1);
    EXPECT_EQ(log_->Count("Fail to create Composite sink"), 1);
    EXPECT_TRUE(log_->Contains("No decoder is created"));
    // A second Open tries again and reports the failure again.
    EXPECT_FALSE(api.Open());
    EXPECT_EQ(log_->Count("Fail to create Composite sink"), 2);
    api.Close();
    api.Close();
}

TEST_F(Facade, CloseWithoutOpenAndDestroyAfterCloseDoNothing)
{
    auto api = std::make_unique<VidsinkApi>();
    for (int i = 0; i < 6; ++i)
        ASSERT_TRUE(api->TryFeedData(frame_.data(), static_cast<uint32_t>(frame_.size())));
    log_->Clear();
    api->Close();
    api->Close();
    // No worker was stopped or woken: nothing is logged, and the six frames
    // still wait (no wake-up frame joined them, none was dropped).
    EXPECT_EQ(log_->Lines(), std::vector<std::string>{});
    EXPECT_FALSE(api->WaitForRoom(0));
    EXPECT_EQ(api->ForceFeedData(frame_.data(), static_cast<uint32_t>(frame_.size())), 7u);
    log_->Clear();
    api.reset();
    EXPECT_EQ(log_->Lines(), std::vector<std::string>{});
}

TEST_F(Facade, GrabWithoutWorkerIsEmptyAfterItsTimeOut)
{
    VidsinkApi api;
    const VskImage image = api.GrabImage();
    EXPECT_EQ(image.width, 0);
    EXPECT_EQ(image.height, 0);
    EXPECT_EQ(image.stride, 0);
    EXPECT_TRUE(image.bytes.empty());
    EXPECT_TRUE(log_->Contains("Grab image timeout"));
}

}  // namespace
