// TQUtils::TQTimer: ticks on its own thread until stopped, restarts, and can
// be stopped from inside its call-back. Counts only, never durations.
#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "core/TQTimer.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace std::chrono_literals;

TEST(TQTimer, TicksOnItsOwnThreadUntilStoppedAndRestarts)
{
    std::atomic<int> ticks{0};
    std::atomic<bool> onOtherThread{true};
    const auto testThread = std::this_thread::get_id();
    TQUtils::TQTimer timer(5ms, [&] {
        onOtherThread = onOtherThread && std::this_thread::get_id() != testThread;
        ++ticks;
    });
    EXPECT_EQ(ticks.load(), 0) << "nothing runs before Start";
    ASSERT_TRUE(timer.Start());
    EXPECT_FALSE(timer.Start()) << "a running timer does not start twice";
    ASSERT_TRUE(kstest::WaitUntil([&] { return ticks >= 3; }));
    timer.Stop();
    const int stoppedAt = ticks.load();
    std::this_thread::sleep_for(30ms);  // room for a wrong extra tick, not a timing check
    EXPECT_EQ(ticks.load(), stoppedAt) << "no tick after Stop returned";
    EXPECT_TRUE(onOtherThread.load());

    ASSERT_TRUE(timer.Start()) << "a stopped timer starts again";
    ASSERT_TRUE(kstest::WaitUntil([&] { return ticks >= stoppedAt + 2; }));
    timer.Stop();
    timer.Stop();  // a second Stop is harmless
}

TEST(TQTimer, StopFromTheCallbackDoesNotWaitForItself)
{
    std::atomic<int> ticks{0};
    std::unique_ptr<TQUtils::TQTimer> timer;
    timer = std::make_unique<TQUtils::TQTimer>(1ms, [&] {
        if (++ticks == 2)
            timer->Stop();
    });
    ASSERT_TRUE(timer->Start());
    ASSERT_TRUE(kstest::WaitUntil([&] { return ticks >= 2; }));
    // The timer's thread ends on its own; Start collects it and runs anew.
    ASSERT_TRUE(kstest::WaitUntil([&] { return timer->Start(); }));
    ASSERT_TRUE(kstest::WaitUntil([&] { return ticks >= 3; }));
    timer.reset();  // destroying a running timer stops it
}

TEST(TQTimer, ThrowingCallbackKeepsTicking)
{
    std::atomic<int> ticks{0};
    TQUtils::TQTimer timer(1ms, [&] {
        ++ticks;
        throw std::runtime_error("boom");
    });
    ASSERT_TRUE(timer.Start());
    ASSERT_TRUE(kstest::WaitUntil([&] { return ticks >= 3; }));
    EXPECT_TRUE(kstest::LogContains("timer call-back failed: boom"));
}

TEST(TQTimer, DestroyedWithoutStart)
{
    auto ran = std::make_shared<std::atomic<int>>(0);
    {
        TQUtils::TQTimer timer(1h, [ran] { ++*ran; });
        EXPECT_FALSE(timer.IsRunning());
        EXPECT_EQ(timer.Period(), 1h);
        EXPECT_EQ(ran.use_count(), 2);
    }
    // The destructor returned without a thread to wait for, the call-back
    // never ran, and the timer let go of it.
    EXPECT_EQ(ran->load(), 0);
    EXPECT_EQ(ran.use_count(), 1);
}

}  // namespace
