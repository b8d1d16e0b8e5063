// Following a presentation program into its slide show and back, with the
// real capture thread reporting the slide show's window gone.
#include <gtest/gtest.h>  // before X11, whose macros clash with its names
#include <signal.h>

#include <atomic>

#include "tests/support/TestSupport.h"
#include "tests/videosource/GrablineTestSupport.h"
#include "videosource/capture/PptMonitor.h"
#include "videosource/capture/ScreenContent.h"
#include "videosource/capture/WindowContent.h"
#include "videosource/capture/WindowsResource.h"
#include "videosource/pipeline/IVideoSource.h"

using namespace videosource;

namespace {

// A source made of the real capture director and a consumer of its pictures;
// it hands content changes to the monitor as the video source does.
class CaptureOnlySource : public IVideoSource {
public:
    CaptureOnlySource() : director_(std::make_shared<WindowsResource>(), &queue_)
    {
        // Takes pictures off the queue so that capture is not left with a full one. The thread
        // starts in the constructor body, when all members, running_ included, are initialised.
        consumer_ = std::thread([this] {
            std::shared_ptr<IPixmap> picture;
            while (running_)
                queue_.WaitDequeue(picture, 10000);
        });
    }
    // The order matters. The monitor goes first, because it calls into this source and hands the
    // earlier call-back back through the director. Then capture stops, and last the consumer is
    // told to end and joined; a joinable std::thread that is destroyed would terminate the
    // process.
    ~CaptureOnlySource() override
    {
        monitor_.reset();
        director_.Stop();
        running_ = false;
        consumer_.join();
    }
    void SetOutput(VideoOutputCallback, CursorOutput) override {}
    void SetContentUnavailableCallback(std::function<void()> callback) override
    {
        director_.SetContentUnavailableCallback(std::move(callback));
    }
    std::function<void()> GetContentUnavailableCallback() override
    {
        return director_.GetContentUnavailableCallback();
    }
    void ChangeCaptureOption(const CaptureOption&) override {}
    void ChangeEncodeOption(const EncodeOption&) override {}
    CaptureOption GetCaptureOption() override { return director_.GetOption(); }
    EncodeOption GetEncodeOption() override { return {}; }
    void SetEncoderCapabilities(const std::vector<EncoderCapability>&) override {}
    EncoderCapability GetEncoderCapability() override { return {}; }
    void ChangeContent(std::shared_ptr<IVideoContent> content) override
    {
        {
            // The test reads titles_ while the monitor may be switching content. The lock covers
            // just the list and is released before the director and the monitor are called. A null
            // content is noted as an empty title.
            std::lock_guard<std::mutex> lock(mutex_);
            titles_.push_back(content ? content->GetTitle() : "");
        }
        director_.ChangeContent(content);
        // Before Start there is no monitor; it then receives the current content through its
        // constructor. Afterwards it hears of every change, those it asked for itself included.
        if (monitor_)
            monitor_->ChangeContent(content);
    }
    bool Start() override
    {
        director_.Start();
        monitor_ = std::make_unique<PptMonitor>(this, director_.GetContent());
        return true;
    }
    void Stop() override {}
    void Pause() override {}
    void Resume() override {}
    void RequestKeyFrame() override {}

    std::vector<std::string> titles()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return titles_;
    }
    PptMonitor* monitor() { return monitor_.get(); }
    void DropMonitor() { monitor_.reset(); }

private:
    // Declared before the director, which is given its address, so the queue is built first and
    // destroyed last of the two.
    PixmapQueue queue_{15};
    VideoCapturerDirector director_;
    std::unique_ptr<PptMonitor> monitor_;
    std::mutex mutex_;
    std::vector<std::string> titles_;
    std::atomic<bool> running_{true};
    std::thread consumer_;
};

// Returns the first window whose title matches exactly, or null. Windows appear some time after
// their program starts, so callers poll this.
std::shared_ptr<WindowsWindowContent> FindWindow(const std::string& title)
{
    for (const auto& content : WindowContentManager::GetInstance().GetContents())
        if (content->GetTitle() == title)
            return content;
    return nullptr;
}

// Each test gets a fresh openbox. A skip or a failed assertion in SetUp keeps the test body from
// running, so the bodies can rely on a display and a working window manager.
class PptMonitorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (grltest::Display().empty())
            GTEST_SKIP() << "no Xvfb";
        manager_ = std::make_unique<grltest::WindowManager>();
        ASSERT_TRUE(manager_->ready());
    }
    std::unique_ptr<grltest::WindowManager> manager_;
};

TEST_F(PptMonitorTest, FollowsTheSlideShowAndComesBack)
{
    kstest::ChildProcess program({GRL_WPP_PATH}, {{"DISPLAY", grltest::Display()}});
    ASSERT_TRUE(program.started());
    std::shared_ptr<WindowsWindowContent> editing;
    ASSERT_TRUE(kstest::WaitUntil([&] { return (editing = FindWindow("Deck - editing")) != nullptr; }));
    EXPECT_TRUE(PptMonitor::IsPresentationProcess(*editing)) << editing->GetProcessName();

    CaptureOnlySource source;
    std::atomic<int> ownerCalls{0};
    // Must be set before Start: the monitor puts its own call-back in this place while it watches
    // and returns this one when it is destroyed.
    source.SetContentUnavailableCallback([&] { ++ownerCalls; });
    source.ChangeContent(editing);
    ASSERT_TRUE(source.Start());
    ASSERT_TRUE(source.monitor()->IsWatching());

    // Title of the latest content handed to the source, or an empty string before the first. It
    // works on a copy, so it can be polled while the monitor switches.
    auto last = [&] {
        const auto titles = source.titles();
        return titles.empty() ? std::string() : titles.back();
    };
    // SIGUSR1 makes the helper program open its slide show and SIGUSR2 makes it return to editing.
    // The second round shows that the monitor still follows after having come back once.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        program.Signal(SIGUSR1);
        ASSERT_TRUE(kstest::WaitUntil([&] { return last() == "Deck - slide show"; }));
        program.Signal(SIGUSR2);
        ASSERT_TRUE(kstest::WaitUntil([&] { return last() == "Deck - editing"; }));
    }
    // Its own switches never restarted the watch; the owner heard nothing.
    EXPECT_TRUE(source.monitor()->IsWatching());
    // The slide show's window vanished twice, yet the monitor dealt with that itself by going back
    // to the editing window.
    EXPECT_EQ(ownerCalls, 0);

    // Destroyed while a slide show is shown: returns at once and gives the
    // source its earlier call-back back.
    program.Signal(SIGUSR1);
    ASSERT_TRUE(kstest::WaitUntil([&] { return last() == "Deck - slide show"; }));
    const auto before = std::chrono::steady_clock::now();
    source.DropMonitor();
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(450));
    auto restored = source.GetContentUnavailableCallback();
    ASSERT_TRUE(restored);
    // Calling it by hand proves that it is the test's own function: the count goes from 0 to 1.
    restored();
    EXPECT_EQ(ownerCalls, 1);
}

TEST_F(PptMonitorTest, WatchesOnlyPresentationWindows)
{
    CaptureOnlySource source;
    // The monitors are built directly on a source that was never started, since only their choice
    // to watch or not matters here.
    PptMonitor onScreen(&source, GetDefaultScreenContent());
    EXPECT_FALSE(onScreen.IsWatching());

    // Has to outlive the checks below: the server destroys a client's windows when its connection
    // closes.
    grltest::TestDisplay display;
    display.Create({.title = "not a presentation"});
    std::shared_ptr<WindowsWindowContent> other;
    ASSERT_TRUE(kstest::WaitUntil([&] { return (other = FindWindow("not a presentation")) != nullptr; }));
    PptMonitor onOther(&source, other);
    EXPECT_FALSE(onOther.IsWatching());
    // A monitor that does not watch must not have installed a call-back, and the test set none, so
    // the place is still empty.
    EXPECT_FALSE(source.GetContentUnavailableCallback());
}

TEST_F(PptMonitorTest, AFullScreenWindowThatAlreadyExistedIsNotTaken)
{
    kstest::ChildProcess program({GRL_WPP_PATH}, {{"DISPLAY", grltest::Display()}});
    ASSERT_TRUE(program.started());
    ASSERT_TRUE(kstest::WaitUntil([&] { return FindWindow("Deck - editing") != nullptr; }));
    program.Signal(SIGUSR1);
    // The slide show must exist before the monitor does; otherwise it would count as new and be
    // followed.
    ASSERT_TRUE(kstest::WaitUntil([&] { return FindWindow("Deck - slide show") != nullptr; }));

    CaptureOnlySource source;
    source.ChangeContent(FindWindow("Deck - editing"));
    ASSERT_TRUE(source.Start());
    // The test expects that nothing happens, so there is no condition to wait for and it has to
    // let time pass.
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));  // two ticks
    // The single entry is the test's own ChangeContent; a switch by the monitor would have added a
    // second title.
    EXPECT_EQ(source.titles(), (std::vector<std::string>{"Deck - editing"}));
}

}  // namespace
