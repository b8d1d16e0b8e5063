// The capture thread: pacing intervals, at most three waiting pictures, a
// lost capturer replaced, a lost content reported once, stop and restart.
#include <gtest/gtest.h>  // before X11, whose macros clash with its names
#include <unistd.h>

#include <atomic>
#include <filesystem>

#include "tests/support/TestSupport.h"
#include "tests/videosource/GrablineTestSupport.h"
#include "videosource/capture/ScreenContent.h"
#include "videosource/capture/VideoCapturerDirector.h"
#include "videosource/capture/WindowContent.h"
#include "videosource/capture/WindowsResource.h"

using namespace videosource;

namespace {

class DirectorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (grltest::Display().empty())
            GTEST_SKIP() << "no Xvfb";
    }
    std::shared_ptr<WindowsResource> resource_ = std::make_shared<WindowsResource>();
    PixmapQueue queue_{15};
};

TEST(CaptureInterval, FromFrameRate)
{
    struct Case {
        uint32_t rate;
        uint16_t interval;
    };
    for (const auto& c : {Case{30, 33}, Case{144, 6}, Case{1, 1000}, Case{60, 16}})
        EXPECT_EQ(VideoCapturerDirector::IntervalFor(c.rate), c.interval) << c.rate;
    grltest::LogLines log;
    EXPECT_EQ(VideoCapturerDirector::IntervalFor(0), 1000);  // never a division by zero
    EXPECT_EQ(log.All().size(), 1u);
    EXPECT_EQ(log.All().at(0).level, LogLevel::Warning);
}

TEST_F(DirectorTest, OptionChangesAdjustTheIntervalOnlyWhenTheRateChanges)
{
    grltest::LogLines log;
    VideoCapturerDirector director(resource_, &queue_);
    EXPECT_EQ(director.GetInterval(), 33);
    CaptureOption option;
    director.ChangeOption(option);  // the same option: nothing
    EXPECT_TRUE(log.Texts("ChangeOption").empty());
    option.frame_rate = 144;
    director.ChangeOption(option);
    EXPECT_EQ(director.GetInterval(), 6);
    EXPECT_EQ(log.Texts("ChangeOption"), (std::vector<std::string>{"interval = 6"}));
    option.hardware_accelerate = false;
    director.ChangeOption(option);
    EXPECT_EQ(log.Texts("ChangeOption").size(), 1u);
    EXPECT_EQ(director.GetOption(), option);
}

TEST_F(DirectorTest, AtMostThreePicturesWait)
{
    VideoCapturerDirector director(resource_, &queue_);
    director.ChangeContent(GetScreenContent(0));
    ASSERT_TRUE(director.Start());
    ASSERT_TRUE(kstest::WaitUntil([&] { return queue_.SizeApprox() == 3; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // about nine passes
    EXPECT_EQ(queue_.SizeApprox(), 3u);
    std::shared_ptr<IPixmap> picture;
    ASSERT_TRUE(queue_.WaitDequeue(picture, 0));
    ASSERT_TRUE(picture);
    EXPECT_EQ(GetRotatedResolution(*picture), (Resolution{grltest::kScreenWidth, grltest::kScreenHeight}));
    EXPECT_TRUE(kstest::WaitUntil([&] { return queue_.SizeApprox() == 3; }));
    director.Stop();
    // The thread's exit dropped what was left.
    EXPECT_EQ(queue_.SizeApprox(), 0u);

    // A new start makes a new capturer.
    grltest::LogLines log;
    ASSERT_TRUE(director.Start());
    EXPECT_TRUE(kstest::WaitUntil([&] { return queue_.SizeApprox() > 0; }));
    director.Stop();
    EXPECT_EQ(log.Count("Create GDI_screen capturer"), 1u);
}

TEST_F(DirectorTest, PausedOrWithoutContentItCapturesNothing)
{
    VideoCapturerDirector director(resource_, &queue_);
    ASSERT_TRUE(director.Start());
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_EQ(queue_.SizeApprox(), 0u);
    director.Pause();
    director.ChangeContent(GetScreenContent(0));
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_EQ(queue_.SizeApprox(), 0u);
    director.Resume();
    EXPECT_TRUE(kstest::WaitUntil([&] { return queue_.SizeApprox() > 0; }));
}

TEST_F(DirectorTest, LostCapturerIsReplaced)
{
    // The desktop's video player, by name, makes a running capturer give way;
    // the capturer made while it runs keeps capturing.
    kstest::TempFolders folders;
    const std::string player = folders.path("Video.UI.exe");
    std::filesystem::copy_file("/bin/sleep", player);
    std::filesystem::permissions(player, std::filesystem::perms::owner_all);

    grltest::LogLines log;
    VideoCapturerDirector director(resource_, &queue_);
    director.ChangeContent(GetScreenContent(0));
    std::atomic<bool> draining{true};
    std::atomic<int> pictures{0};
    std::thread consumer([&] {
        std::shared_ptr<IPixmap> picture;
        while (draining)
            if (queue_.WaitDequeue(picture, 10000))
                ++pictures;
    });
    ASSERT_TRUE(director.Start());
    // The first capture looks at the process list; a player already running
    // then would be left alone.
    ASSERT_TRUE(kstest::WaitUntil([&] { return pictures > 0; }));
    kstest::ChildProcess running({player, "30"});
    ASSERT_TRUE(running.started());
    // The process list is looked at every 3 s; a loaded machine may take longer.
    EXPECT_TRUE(kstest::WaitUntil([&] { return log.Count("Create GDI_screen capturer") == 2; },
                                  std::chrono::milliseconds(30000)));
    EXPECT_EQ(log.Count("Detect MovieAndTV app is running, try to create another capturer"), 1u);
    EXPECT_EQ(log.Count("capturer[GDI] is not available"), 1u);
    std::this_thread::sleep_for(std::chrono::milliseconds(3500));  // one more process check
    EXPECT_EQ(log.Count("Create GDI_screen capturer"), 2u);
    director.Stop();
    draining = false;
    consumer.join();
}

TEST_F(DirectorTest, LostContentIsReportedOnce)
{
    // Closed while captured, or closed before a capturer could be made for it
    // (a slide show that ends at once).
    for (bool capturedFirst : {true, false}) {
        SCOPED_TRACE(capturedFirst ? "closed while captured" : "closed before its capturer");
        grltest::TestDisplay display;
        Window window = display.Create({.x = 20, .y = 20, .width = 120, .height = 80, .title = "closing"});
        grltest::LogLines log;
        VideoCapturerDirector director(resource_, &queue_);
        std::atomic<int> calls{0};
        director.SetContentUnavailableCallback([&] { ++calls; });
        director.ChangeContent(std::make_shared<WindowsWindowContent>(window));
        std::atomic<int> pictures{0};
        std::atomic<bool> draining{true};
        std::thread consumer([&] {
            std::shared_ptr<IPixmap> picture;
            while (draining)
                if (queue_.WaitDequeue(picture, 10000))
                    ++pictures;
        });
        if (!capturedFirst) {
            XDestroyWindow(display.get(), window);
            display.Sync();
        }
        ASSERT_TRUE(director.Start());
        if (capturedFirst) {
            ASSERT_TRUE(kstest::WaitUntil([&] { return pictures > 2; }));
            XDestroyWindow(display.get(), window);
            display.Sync();
        }
        ASSERT_TRUE(kstest::WaitUntil([&] { return calls == 1; }));
        EXPECT_FALSE(director.GetContent());
        const int seen = pictures;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(pictures, seen);
        EXPECT_EQ(calls, 1);
        // The window is gone, so its title reads empty by now.
        EXPECT_EQ(log.Count("content[] is not available"), 1u);
        director.Stop();
        draining = false;
        consumer.join();
    }
}

TEST_F(DirectorTest, DestroyingARunningDirectorStopsItsThread)
{
    {
        VideoCapturerDirector director(resource_, &queue_);
        director.ChangeContent(GetScreenContent(0));
        ASSERT_TRUE(director.Start());
        ASSERT_TRUE(kstest::WaitUntil([&] { return queue_.SizeApprox() > 0; }));
    }
    EXPECT_EQ(queue_.SizeApprox(), 0u);
}

}  // namespace
