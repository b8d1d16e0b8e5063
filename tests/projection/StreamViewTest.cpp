// What a stream view draws of the frames it kept before its sink opened:
// every one is decoded (each picture needs the ones before it), only the
// newest picture is drawn, so the view starts at the stream's present
// instead of replaying the kept second; and a ratio switch from another
// thread never reaches a sink that Close freed. Real sink (FFmpeg, OpenGL)
// on Xvfb; what was drawn is read from the sink's summary line when it
// closes.
#include "projection/StreamView.h"

#include <QWidget>

#include <gtest/gtest.h>

#include <spdlog/details/null_mutex.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <signal.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "projection/StreamSource.h"
#include "tests/support/LogCaptureSink.h"
#include "tests/support/Processes.h"
#include "tests/support/TestSupport.h"
#include "tests/support/ViewdeckTestSupport.h"

namespace {

// Holds one thread inside the video sink: the sink's line of a ratio switch
// made on the armed thread waits there until Released, or for kHoldFor.
// Only that thread waits (no lock shared with other writers of the log).
class RatioSwitchHold : public spdlog::sinks::base_sink<spdlog::details::null_mutex> {
public:
    static constexpr std::chrono::seconds kHoldFor{2};

    // The calling thread's next ratio switch is held.
    void Arm()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_thread = std::this_thread::get_id();
        m_armed = true;
        m_held = false;
        m_released = false;
        m_releasedWhileHeld = false;
    }
    bool WaitUntilHeld()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(60), [this] { return m_held; });
    }
    void Release()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_released = true;
        m_changed.notify_all();
    }
    // Release came while the switch was held.
    bool ReleasedWhileHeld()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_releasedWhileHeld;
    }

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (!m_armed || std::this_thread::get_id() != m_thread ||
            std::string(msg.payload.data(), msg.payload.size()).find("Aspect mode changed") == std::string::npos)
            return;
        m_armed = false;
        m_held = true;
        m_changed.notify_all();
        m_releasedWhileHeld = m_changed.wait_for(lock, kHoldFor, [this] { return m_released; });
    }
    void flush_() override {}

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_armed = false;
    std::thread::id m_thread;
    bool m_held = false;
    bool m_released = false;
    bool m_releasedWhileHeld = false;
};

struct SinkLog {
    std::shared_ptr<footingtest::CaptureSink> lines = std::make_shared<footingtest::CaptureSink>();
    std::shared_ptr<RatioSwitchHold> hold = std::make_shared<RatioSwitchHold>();
};

// The video sink's lines, from its own logger, which it creates on its first
// line; attached once, before any sink's worker runs.
SinkLog& SinkLogs()
{
    static SinkLog* log = [] {
        VidsinkApi().SetCodec("h264");  // a first line, so the logger exists
        auto* made = new SinkLog;
        if (auto logger = spdlog::get("logger")) {
            logger->sinks().push_back(made->lines);
            logger->sinks().push_back(made->hold);
        }
        return made;
    }();
    return *log;
}

footingtest::CaptureSink& SinkLines() { return *SinkLogs().lines; }

TEST(StreamViewTest, FramesKeptBeforeTheSinkOpensAreAllDecodedAndOnlyTheNewestIsDrawn)
{
    // The clip's temporary folder changes the environment: before any
    // thread of the sink runs.
    kstest::TempFolders folders;
    const std::string clip = vdtest::MakeH264Clip(folders.root(), 320, 240, 20);  // one key frame, 19 predicted
    ASSERT_FALSE(clip.empty()) << "ffmpeg could not make the clip";
    const std::vector<vdtest::Bytes> units = vdtest::SplitAccessUnits(vdtest::ReadBytes(clip));
    ASSERT_EQ(units.size(), 20u);
    std::string why;
    if (!vdtest::StartXvfb(&why))
        GTEST_SKIP() << why;
    vdtest::App();
    footingtest::CaptureSink& lines = SinkLines();
    lines.Clear();

    QWidget window;
    window.resize(320, 240);
    window.show();
    StreamView view;
    for (const vdtest::Bytes& unit : units)
        view.Feed(unit.data(), unit.size());
    view.Open(uint32_t(window.winId()));
    // The render area is first reported after the first picture was drawn.
    ASSERT_TRUE(vdtest::PumpUntil([&] { return view.RenderArea().width > 0; }));
    view.Close();
    EXPECT_EQ(lines.Count("Pictures drawn: 1, not drawn (a newer one was waiting): 19"), 1u);
}

// The pictures the sink decoded while it was open, from its closing line
// ("Pictures drawn: D, not drawn (a newer one was waiting): N"); -1 when
// there is none.
int PicturesDecoded(footingtest::CaptureSink& lines)
{
    for (const std::string& line : lines.Lines()) {
        int drawn = 0, notDrawn = 0;
        const auto at = line.find("Pictures drawn: ");
        if (at != std::string::npos &&
            std::sscanf(line.c_str() + at, "Pictures drawn: %d, not drawn (a newer one was waiting): %d", &drawn,
                        &notDrawn) == 2)
            return drawn + notDrawn;
    }
    return -1;
}

// The frames of a clip of `frames` frames (one key frame first); empty when
// ffmpeg could not make it.
std::vector<vdtest::Bytes> ClipUnits(const std::string& folder, int width, int height, int frames)
{
    const std::string clip = vdtest::MakeH264Clip(folder, width, height, frames);
    return clip.empty() ? std::vector<vdtest::Bytes>{} : vdtest::SplitAccessUnits(vdtest::ReadBytes(clip));
}

// A stream view open in a window of its own, its key-frame requests counted.
struct OpenView {
    explicit OpenView(bool dropWhenFull)
    {
        window.resize(640, 360);
        window.show();
        view.SetSource(std::make_shared<StreamSource>("sender", [this] { requests.fetch_add(1); }));
        view.SetDropWhenFull(dropWhenFull);
        view.Open(uint32_t(window.winId()));
    }
    void Feed(const vdtest::Bytes& unit) { view.Feed(unit.data(), unit.size()); }

    QWidget window;
    StreamView view;
    std::atomic<int> requests{0};
};

// A view fed beside others (the host's view of a share it relays) takes a
// burst whole, as a far link hands over a round trip's frames at once: like
// a view that waits, it decodes every frame of a clip fed faster than it is
// decoded, and asks for no key frame. The burst comes to a view that shows
// the stream already (its decoder and display made, which takes a busy
// machine longer than the wait). The sink's room is counted in frames, so
// small ones fill it as well and keep each decode far within the wait.
TEST(StreamViewTest, AViewFedBesideOthersTakesABurstWhole)
{
    kstest::TempFolders folders;
    constexpr int kFrames = 60;
    const std::vector<vdtest::Bytes> units = ClipUnits(folders.root(), 320, 180, kFrames);
    ASSERT_EQ(units.size(), static_cast<size_t>(kFrames)) << "ffmpeg could not make the clip";
    std::string why;
    if (!vdtest::StartXvfb(&why))
        GTEST_SKIP() << why;
    vdtest::App();
    footingtest::CaptureSink& lines = SinkLines();
    for (const bool drop : {false, true}) {
        SCOPED_TRACE(drop ? "fed beside others" : "waits for room");
        lines.Clear();
        OpenView open(drop);
        ASSERT_TRUE(vdtest::PumpUntil([&] { return open.view.IsOpen(); }));
        open.Feed(units.front());
        ASSERT_TRUE(vdtest::PumpUntil([&] { return open.view.RenderArea().width > 0; }));
        for (size_t i = 1; i < units.size(); ++i)
            open.Feed(units[i]);
        // Let the sink work off what it took before it closes.
        vdtest::PumpUntil([] { return false; }, std::chrono::milliseconds(500));
        open.view.Close();
        EXPECT_EQ(PicturesDecoded(lines), kFrames);
        EXPECT_EQ(open.requests.load(), 0);
    }
}

// A display that hangs (its X server stopped) stalls the sink: a view fed
// beside others waits for it no longer than kFullSinkWait, drops the frame
// that finds no room and every frame after it up to the next key frame,
// which the stream's source is asked for only once the display runs again
// (the stream's other viewers pay for each one), and decodes on from that
// key frame. The key frame is of a clip of another
// shape, 4:3 in a 16:9 window: the render area takes that shape only once a
// picture from it was decoded and drawn.
TEST(StreamViewTest, AViewFedBesideOthersDropsWhileItsSinkStallsAndDecodesOnFromAKeyFrame)
{
    kstest::TempFolders folders;
    constexpr int kFrames = 60;
    const std::vector<vdtest::Bytes> units = ClipUnits(folders.root(), 1280, 720, kFrames);
    ASSERT_EQ(units.size(), static_cast<size_t>(kFrames)) << "ffmpeg could not make the clip";
    const std::vector<vdtest::Bytes> after = ClipUnits(folders.root(), 640, 480, 2);
    ASSERT_EQ(after.size(), 2u) << "ffmpeg could not make the clip";
    std::string why;
    if (!vdtest::StartXvfb(&why))
        GTEST_SKIP() << why;
    vdtest::App();
    const int xvfb = kstest::ProgramXvfbPid();
    ASSERT_GT(xvfb, 0);

    OpenView open(true);
    StreamView& view = open.view;
    ASSERT_TRUE(vdtest::PumpUntil([&] { return view.IsOpen(); }));
    for (size_t i = 0; i < 5; ++i)
        open.Feed(units[i]);
    vdtest::PumpUntil([] { return false; }, std::chrono::milliseconds(500));

    // The display hangs; the frames after go to a sink that takes a few and
    // then nothing.
    struct Resume {
        int pid;
        ~Resume() { kill(pid, SIGCONT); }
    } resume{xvfb};
    ASSERT_EQ(kill(xvfb, SIGSTOP), 0);
    const auto started = std::chrono::steady_clock::now();
    auto fed = std::async(std::launch::async, [&] {
        for (size_t i = 5; i < units.size(); ++i)
            open.Feed(units[i]);
    });
    const bool done = fed.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    kill(xvfb, SIGCONT);
    fed.wait();
    ASSERT_TRUE(done) << "the feeder waited for a stalled sink";
    // One wait of kFullSinkWait, then nothing waits up to the key frame.
    EXPECT_LT(took, 3.0) << "the feeder waited " << took << " s for a stalled sink";
    EXPECT_EQ(open.requests.load(), 0) << "key frames asked for while the sink stayed full";
    // The display runs again: the next frame that finds room asks.
    EXPECT_TRUE(vdtest::PumpUntil([&] {
        open.Feed(units.back());
        return open.requests.load() >= 1;
    })) << "no key frame asked for once the sink had room";

    // The key frame it asked for, and the frame after it, are decoded once
    // the display runs again; sent again while the view asks (a sink still
    // full drops that one too).
    bool shown = false;
    for (int sent = 0; !shown && sent < 150; ++sent) {
        for (const vdtest::Bytes& unit : after)
            open.Feed(unit);
        shown = vdtest::PumpUntil([&] { return view.RenderArea().width == 480; }, std::chrono::milliseconds(200));
    }
    EXPECT_TRUE(shown) << "no picture from the key frame fed last was drawn (render area "
                       << view.RenderArea().width << "x" << view.RenderArea().height << ")";
    view.Close();
}

// The play window's ratio switch may come from any thread. One that is
// inside the sink when the GUI thread closes the view ends before Close
// frees the sink: here the sink's line of the switch holds it there, and
// Close must not return until it is let go (the hold gives up after
// kHoldFor, far longer than a close takes).
TEST(StreamViewTest, ARatioSwitchInProgressOnAnotherThreadEndsBeforeCloseFreesTheSink)
{
    std::string why;
    if (!vdtest::StartXvfb(&why))
        GTEST_SKIP() << why;
    vdtest::App();
    RatioSwitchHold& hold = *SinkLogs().hold;

    QWidget window;
    window.resize(320, 240);
    window.show();
    StreamView view;
    view.Open(uint32_t(window.winId()));
    ASSERT_TRUE(vdtest::PumpUntil([&] { return view.IsOpen(); }));

    std::thread switcher([&] {
        hold.Arm();
        view.SetAspectRatioMode(FillWindow);
    });
    if (!hold.WaitUntilHeld()) {
        hold.Release();
        switcher.join();
        FAIL() << "the sink never logged the switch";
    }
    view.Close();
    hold.Release();
    switcher.join();
    EXPECT_FALSE(hold.ReleasedWhileHeld()) << "Close returned while the switch was inside the sink";
    // The view opens again and takes later switches.
    view.Open(uint32_t(window.winId()));
    ASSERT_TRUE(vdtest::PumpUntil([&] { return view.IsOpen(); }));
    view.SetAspectRatioMode(KeepVideoRatio);
    view.Close();
}

}  // namespace
