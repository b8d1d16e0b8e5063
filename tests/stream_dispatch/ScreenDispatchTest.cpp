// The dispatcher over the receiver's own screen, on a private Xvfb: frames
// arrive at the screen's size, each consumer starts with an IDR picture, and
// the stream stops with the last consumer.
#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "stream_dispatch/VideoSourceDispatcher.h"
#include "tests/support/Processes.h"
#include "tests/support/TestDesktopSource.h"
#include "tests/support/TestSupport.h"
#include "videosource/pipeline/VideoEncoderDirector.h"

namespace {

constexpr int kIdr = 5;

struct Consumer {
    std::mutex mutex;
    std::vector<std::vector<int>> frames;
    Avhub::DataCallback Callback()
    {
        return [this](char* data, unsigned int len, unsigned int) {
            std::lock_guard<std::mutex> lock(mutex);
            frames.push_back(avtest::NalTypes(reinterpret_cast<unsigned char*>(data), len));
        };
    }
    size_t Count()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return frames.size();
    }
    // Index of the first frame with an IDR slice, -1 when none.
    int FirstIdr()
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (size_t i = 0; i < frames.size(); ++i)
            if (avtest::HasNal(frames[i], kIdr))
                return static_cast<int>(i);
        return -1;
    }
};

TEST(ScreenDispatchTest, DesktopStreamReachesEveryConsumerFromAKeyFrame)
{
    kstest::XvfbServer xvfb(1280, 720);
    ASSERT_FALSE(xvfb.display().empty()) << xvfb.why();
    setenv("DISPLAY", xvfb.display().c_str(), 1);
    Avhub::VideoSourceDispatcher dispatcher;

    Consumer first;
    dispatcher.RejesterDataCallback("first", first.Callback());
    dispatcher.StartDispatch();
    ASSERT_TRUE(kstest::WaitUntil([&] { return first.Count() >= 5; }, std::chrono::milliseconds(30000)));
    EXPECT_EQ(first.FirstIdr(), 0);
    EXPECT_EQ(dispatcher.GetEncoderWidth(), 1280);
    EXPECT_EQ(dispatcher.GetEncoderHeight(), 720);

    Consumer second;
    dispatcher.RejesterDataCallback("second", second.Callback());
    ASSERT_TRUE(kstest::WaitUntil([&] { return second.FirstIdr() >= 0; }, std::chrono::milliseconds(30000)));
    // The newcomer's first frame asked for the key frame. Frames encoded
    // before that may still be on their way: those waiting for the output
    // thread (at most the encoder's throttle) and the one being encoded then.
    EXPECT_LE(second.FirstIdr(), static_cast<int>(videosource::VideoEncoderDirector::kThrottleSamples) + 1 + 1);

    dispatcher.UnRejsterDataCallback("stop");
    const size_t after = first.Count() + second.Count();
    dispatcher.RejesterDataCallback("late", first.Callback());
    EXPECT_EQ(first.Count() + second.Count(), after) << "stopped: nothing is delivered until StartDispatch";
    dispatcher.UnRejsterDataCallback("stop");
}

}  // namespace
