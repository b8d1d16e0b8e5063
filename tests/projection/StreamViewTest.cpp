// What a stream view draws of the frames it kept before its sink opened:
// every one is decoded (each picture needs the ones before it), only the
// newest picture is drawn, so the view starts at the stream's present
// instead of replaying the kept second. Real sink (FFmpeg, OpenGL) on Xvfb;
// what was drawn is read from the sink's summary line when it closes.
#include "projection/StreamView.h"

#include <QWidget>

#include <gtest/gtest.h>

#include <spdlog/logger.h>
#include <spdlog/spdlog.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/support/LogCaptureSink.h"
#include "tests/support/TestSupport.h"
#include "tests/support/ViewdeckTestSupport.h"

namespace {

// The video sink's lines, from its own logger, which it creates on its first
// line; attached once, before any sink's worker runs.
footingtest::CaptureSink& SinkLines()
{
    static std::shared_ptr<footingtest::CaptureSink> capture = [] {
        VidsinkApi().SetCodec("h264");  // a first line, so the logger exists
        auto sink = std::make_shared<footingtest::CaptureSink>();
        if (auto logger = spdlog::get("logger"))
            logger->sinks().push_back(sink);
        return sink;
    }();
    return *capture;
}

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

}  // namespace
