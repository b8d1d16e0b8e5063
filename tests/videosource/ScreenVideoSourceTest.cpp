// The exported screen source: frames of the primary screen at the size the
// encode side chooses for it, key frames on request from inside the
// call-back, and call-backs replaced while it runs. Each size case runs on
// an Xvfb of that size.
#include <gtest/gtest.h>  // before X11, whose macros clash with its names

#include <atomic>
#include <cstdlib>
#include <mutex>

#include "tests/support/Processes.h"
#include "tests/support/TestSupport.h"
#include "tests/videosource/GrablineTestSupport.h"
#include "videosource/capture/WindowsResource.h"
#include "videosource/pipeline/ScreenVideoSource.h"
#include "videosource/pipeline/VideoEncoderDirector.h"
#include "videosource/pipeline/encoders/VideoEncoderFactory.h"

using namespace videosource;

namespace {

bool HasH264Encoder()
{
    VideoEncoderFactory factory(std::make_shared<WindowsResource>());
    factory.SetCapabilities({{kFourccH264, kFourccNV12, 1920, 1080, 30}});
    return !IsEmptyCapability(factory.GetCapability());
}

// DISPLAY points at another display while it lives; set and restored while
// no pipeline thread runs. The server itself stays to the end of the test:
// the library keeps a connection per display, and Xlib ends the process when
// a server under a connection goes away.
class OtherDisplay {
public:
    OtherDisplay(std::vector<std::unique_ptr<kstest::XvfbServer>>& servers, int width, int height)
    {
        servers.push_back(std::make_unique<kstest::XvfbServer>(width, height));
        display_ = servers.back()->display();
        if (!display_.empty())
            setenv("DISPLAY", display_.c_str(), 1);
    }
    ~OtherDisplay() { setenv("DISPLAY", grltest::Display().c_str(), 1); }
    bool ok() const { return !display_.empty(); }

private:
    std::string display_;
};

// NAL unit types of an Annex-B access unit.
std::vector<int> NalTypes(const uint8_t* data, uint32_t size)
{
    std::vector<int> types;
    for (uint32_t i = 0; i + 3 < size; ++i)
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
            types.push_back(data[i + 3] & 0x1F);
            i += 3;
        }
    return types;
}

bool IsKeyFrame(const std::vector<int>& types)
{
    return std::find(types.begin(), types.end(), 5) != types.end();
}

struct Frames {
    std::mutex mutex;
    std::vector<VFrame> frames;  // data pointers are stale after the call
    std::vector<std::vector<int>> nal_types;
    std::function<void(const VFrame&)> callback()
    {
        return [this](const VFrame& f) {
            std::lock_guard<std::mutex> lock(mutex);
            frames.push_back(f);
            nal_types.push_back(NalTypes(f.data, f.size));
        };
    }
    size_t count()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return frames.size();
    }
};

class ScreenVideoSourceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (grltest::Display().empty())
            GTEST_SKIP() << "no Xvfb";
    }
};

TEST_F(ScreenVideoSourceTest, StartsAndStopsWithoutACallback)
{
    grltest::LogLines log;
    ScreenVideoSource source;
    EXPECT_TRUE(log.Contains("cursor output is null"));
    EXPECT_TRUE(log.Contains("Change content to type = Screen"));
    EXPECT_FALSE(log.Contains("Video source start"));  // not started by construction
    EXPECT_TRUE(source.Start());
    EXPECT_TRUE(kstest::WaitUntil([&] { return log.Contains("VideoCapturerDirector is running"); }));
    source.Stop();
    EXPECT_TRUE(log.Contains("Video source stop"));
}

TEST_F(ScreenVideoSourceTest, FramesTakeTheSizeChosenForThePrimaryScreen)
{
    ASSERT_TRUE(HasH264Encoder()) << "x264 is a dependency of the library: its encoder must be registered";
    struct Row {
        Resolution screen;
        Resolution frames;
    };
    const std::vector<Row> rows = {
        {{1920, 1080}, {1920, 1080}}, {{2560, 1440}, {1920, 1080}}, {{1920, 1200}, {1728, 1080}},
        {{1366, 768}, {1366, 768}},   {{1279, 719}, {1280, 720}},
    };
    std::vector<std::unique_ptr<kstest::XvfbServer>> servers;
    for (const auto& row : rows) {
        OtherDisplay display(servers, row.screen.width, row.screen.height);
        ASSERT_TRUE(display.ok());
        Frames received;
        {
            ScreenVideoSource source;
            source.SetOutput(received.callback());
            ASSERT_TRUE(source.Start());
            ASSERT_TRUE(kstest::WaitUntil([&] { return received.count() >= 2; })) << row.screen.width;
            source.Stop();
        }
        const VFrame& last = received.frames.back();
        EXPECT_EQ(last.width, row.frames.width) << row.screen.width << "x" << row.screen.height;
        EXPECT_EQ(last.height, row.frames.height) << row.screen.width << "x" << row.screen.height;
    }
}

TEST_F(ScreenVideoSourceTest, KeyFramesOnRequestFromTheCallbackAndCallbacksReplaced)
{
    ASSERT_TRUE(HasH264Encoder()) << "x264 is a dependency of the library: its encoder must be registered";
    ScreenVideoSource source;
    Frames received;
    constexpr size_t kAskAt = 2;  // the request comes from this frame's call-back
    std::atomic<int> calls{0};
    source.SetOutput([&](const VFrame& f) {
        received.callback()(f);
        if (static_cast<size_t>(++calls) == kAskAt + 1)
            source.RequestKeyFrame();
    });
    // Index of the first key frame after the request's frame; 0 while none came.
    auto keyAfterRequest = [&]() -> size_t {
        std::lock_guard<std::mutex> lock(received.mutex);
        for (size_t i = kAskAt + 1; i < received.nal_types.size(); ++i)
            if (IsKeyFrame(received.nal_types[i]))
                return i;
        return 0;
    };
    ASSERT_TRUE(source.Start());
    ASSERT_TRUE(kstest::WaitUntil([&] { return keyAfterRequest() != 0; }, std::chrono::milliseconds(30000)))
        << "no key frame after the request";
    source.SetOutput(nullptr);
    const size_t stopped = received.count();
    Frames later;
    source.SetOutput(later.callback());
    ASSERT_TRUE(kstest::WaitUntil([&] { return later.count() >= 1; }));
    source.Stop();
    std::lock_guard<std::mutex> lock(received.mutex);
    EXPECT_TRUE(IsKeyFrame(received.nal_types[0]));
    for (size_t i = 1; i <= kAskAt; ++i)
        EXPECT_FALSE(IsKeyFrame(received.nal_types[i])) << "frame " << i;
    // Frames encoded before the request may still be on their way: those
    // waiting for the output thread (at most the encoder's throttle) and the
    // one being encoded as the request came.
    size_t key = kAskAt + 1;
    while (!IsKeyFrame(received.nal_types[key]))
        ++key;
    EXPECT_LE(key, kAskAt + VideoEncoderDirector::kThrottleSamples + 2);
    EXPECT_EQ(received.frames.size(), stopped);  // nothing reached the replaced call-back
}

}  // namespace
