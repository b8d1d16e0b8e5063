// ks::v1::Executor on real threads and real timers. No timing assertions:
// only orders, counts and lower bounds that a timer cannot undercut.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

#include "base/ksexecutor/Executor.h"
#include "tests/support/LogCaptureSink.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace std::chrono_literals;
using ks::v1::Executor;
using Clock = std::chrono::steady_clock;

// Drives `executor` on the calling thread until `done` holds (bounded).
bool DriveUntil(Executor& executor, const std::function<bool()>& done, std::chrono::seconds bound = 20s)
{
    const auto end = Clock::now() + bound;
    // The condition is tested before the deadline, so a result that is already there counts even
    // when time has run out. The caller must be the executor's work thread, since PollOne runs the
    // tasks right here.
    while (!done()) {
        if (Clock::now() > end)
            return false;
        // Sleeping only when nothing was ready lets queued tasks run back to back and keeps a
        // pending timer from spinning the thread.
        if (!executor.PollOne())
            std::this_thread::sleep_for(1ms);
    }
    return true;
}

class ExecutorTest : public ::testing::Test {
protected:
    // The capture outlives a single test, so lines left by an earlier one would spoil the counts.
    void SetUp() override { footingtest::FacadeCapture().Clear(); }
    footingtest::CaptureSink& log = footingtest::FacadeCapture();
};

TEST_F(ExecutorTest, CurrentIsTheExecutorOnlyOnItsWorkThread)
{
    EXPECT_EQ(Executor::Current(), nullptr);
    {
        Executor executor;
        // The constructing thread becomes the work thread without any further call.
        EXPECT_EQ(Executor::Current(), &executor);
        EXPECT_EQ(executor.GetWorkThreadId(), std::this_thread::get_id());
        // Starts non-null, so the nullptr expected below can only come from the other thread's
        // answer.
        Executor* seen = &executor;
        std::thread([&] { seen = Executor::Current(); }).join();
        EXPECT_EQ(seen, nullptr);
    }
    EXPECT_EQ(Executor::Current(), nullptr);
}

TEST_F(ExecutorTest, PostRunsOnTheWorkThreadInOrderAndAfterTheCurrentTask)
{
    Executor executor;
    std::vector<std::string> order;
    // On the work thread Exec runs its task at once, in the middle of this one, while Post only
    // appends to the queue.
    executor.Post("first", [&] {
        order.push_back("first:start");
        executor.Post("nested-post", [&] { order.push_back("nested-post"); });
        executor.Exec("nested-exec", [&] { order.push_back("nested-exec"); });
        order.push_back("first:end");
    });
    // The thread is joined before the loop is driven, so "second" is queued before "first" has run
    // and posted "nested-post". That is why "second" comes ahead of it in the expected order.
    std::thread([&] { executor.Post("second", [&] { order.push_back("second"); }); }).join();
    ASSERT_TRUE(DriveUntil(executor, [&] { return order.size() == 5; }));
    EXPECT_EQ(order, (std::vector<std::string>{"first:start", "nested-exec", "first:end", "second", "nested-post"}));
}

TEST_F(ExecutorTest, PollOneRunsAtMostOneReadyTask)
{
    Executor executor;
    // With nothing queued PollOne returns false at once instead of waiting for work.
    EXPECT_FALSE(executor.PollOne());
    int runs = 0;
    executor.Post("a", [&] { ++runs; });
    executor.Post("b", [&] { ++runs; });
    EXPECT_TRUE(executor.PollOne());
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(executor.PollOne());
    EXPECT_EQ(runs, 2);
    EXPECT_FALSE(executor.PollOne());
}

TEST_F(ExecutorTest, ExecFromAnotherThreadWaitsForTheWorkThreadAndPassesItsException)
{
    Executor executor;
    std::atomic<bool> finished{false};
    std::thread::id ranOn;
    std::string caught;
    // The client blocks in each Exec until the test's thread, which owns the executor, runs the
    // task. What it stores in caught is read only after the join.
    std::thread client([&] {
        executor.Exec("record", [&] { ranOn = std::this_thread::get_id(); });
        try {
            executor.Exec("throws", [] { throw std::runtime_error("task failed"); });
        } catch (const std::runtime_error& e) {
            caught = e.what();
        }
        // An empty function is accepted as a task; the failure appears when it is called and
        // reaches the client like any other exception.
        try {
            executor.Exec("empty", std::function<void()>());
        } catch (const std::bad_function_call&) {
            caught += "+empty";
        }
        finished = true;
    });
    // The loop has to be driven before the join: joining first would deadlock, with the client
    // waiting for this thread and this thread for the client.
    ASSERT_TRUE(DriveUntil(executor, [&] { return finished.load(); }));
    client.join();
    EXPECT_EQ(ranOn, std::this_thread::get_id());
    EXPECT_EQ(caught, "task failed+empty");
}

TEST_F(ExecutorTest, ExecOnTheWorkThreadRunsAtOnceAndThrowsToTheCaller)
{
    Executor executor;
    bool ran = false;
    executor.Exec("inline", [&] { ran = true; });
    EXPECT_TRUE(ran);
    EXPECT_THROW(executor.Exec("throws", [] { throw std::logic_error("x"); }), std::logic_error);
}

TEST_F(ExecutorTest, AnExceptionOfAPostedTaskLeavesRunAndKeepsTheRestQueued)
{
    Executor executor;
    bool second = false;
    executor.Post("throws", [] { throw std::runtime_error("posted"); });
    executor.Post("second", [&] { second = true; });
    // The exception is also what ends Run here, as nothing calls Stop. The loop stays usable, and
    // the next PollOne picks up the task behind the failed one.
    EXPECT_THROW(executor.Run(), std::runtime_error);
    EXPECT_FALSE(second);
    EXPECT_TRUE(executor.PollOne());
    EXPECT_TRUE(second);
}

TEST_F(ExecutorTest, ExecFailsInsteadOfWaitingWhenTheLoopNoLongerRuns)
{
    // After Stop: at once.
    {
        Executor executor;
        executor.Stop();
        std::string error;
        // A separate thread is needed because Exec on the work thread would run the task inline
        // and never have to wait for the loop.
        std::thread([&] {
            try {
                executor.Exec("late", [] {});
            } catch (const std::runtime_error& e) {
                error = e.what();
            }
        }).join();
        // The error names the refused task, so a log reader can tell which call failed.
        EXPECT_NE(error.find("late"), std::string::npos) << error;
    }
    // The work thread has ended without destroying its executor.
    {
        std::unique_ptr<Executor> executor;
        // The helper thread becomes the work thread and then ends, leaving an executor whose loop
        // nobody can drive.
        std::thread([&] { executor = std::make_unique<Executor>(); }).join();
        EXPECT_THROW(executor->Exec("orphan", [] {}), std::runtime_error);
        executor.reset();  // does not wait for the gone thread either
    }
}

TEST_F(ExecutorTest, StopReleasesAClientThatIsSurelyWaiting)
{
    Executor executor;
    std::atomic<bool> released{false};
    std::thread client([&] {
        try {
            executor.Exec("never-driven", [] {});
        } catch (const std::runtime_error&) {
        }
        released = true;
    });
    // The work thread never drives the loop, so the task cannot have run.
    std::this_thread::sleep_for(50ms);
    // Still blocked after the pause, so the release below is caused by Stop and not by an early
    // return of Exec.
    EXPECT_FALSE(released.load());
    executor.Stop();
    ASSERT_TRUE(kstest::WaitUntil([&] { return released.load(); }));
    client.join();
    // The task the client gave up on is not run afterwards.
    EXPECT_FALSE(executor.PollOne());
}

TEST_F(ExecutorTest, DelayRunsLaterNeverInsideTheCall)
{
    Executor executor;
    int runs = 0;
    const auto start = Clock::now();
    Clock::time_point ranAt;
    executor.Delay("zero", 0ms, [&] { ++runs; });
    // Even a delay of zero goes through the loop, so the callback cannot run before Delay has
    // returned to its caller.
    EXPECT_EQ(runs, 0);
    executor.Delay("later", 40ms, [&] {
        ++runs;
        ranAt = Clock::now();
    });
    ASSERT_TRUE(DriveUntil(executor, [&] { return runs == 2; }));
    // The start was taken before the Delay call, so this lower bound holds however late the
    // machine runs the timer.
    EXPECT_GE(ranAt - start, 40ms);
}

TEST_F(ExecutorTest, TickRepeatsAPeriodAfterTheEndOfEachRunWhileItReturnsTrue)
{
    Executor executor;
    std::vector<std::pair<Clock::time_point, Clock::time_point>> runs;
    // The 10 ms body makes the two schedules distinguishable: at a fixed rate of 30 ms only about
    // 20 ms would lie between one end and the next start, and the check below would fail. The
    // third run returns false, which ends the ticking.
    executor.Tick("tick", 30ms, [&] {
        const auto start = Clock::now();
        std::this_thread::sleep_for(10ms);
        runs.emplace_back(start, Clock::now());
        return runs.size() < 3;
    });
    EXPECT_TRUE(runs.empty());
    ASSERT_TRUE(DriveUntil(executor, [&] { return runs.size() == 3; }));
    // A fixed delay after each end, not a fixed rate from each start.
    for (size_t i = 1; i < runs.size(); ++i)
        EXPECT_GE(runs[i].first - runs[i - 1].second, 30ms) << i;
    // Twenty rounds of 5 ms last at least 100 ms, more than three periods, so a fourth run would
    // have time to show.
    for (int i = 0; i < 20; ++i) {
        executor.PollOne();
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(runs.size(), 3u);
}

TEST_F(ExecutorTest, AnOverrunningTaskIsReportedOnceWithItsNameAndThreshold)
{
    {
        Executor executor;  // default threshold: 30 ms
        // 120 ms is four times the threshold, which gives the watch ample time to fire while the
        // task is still running.
        executor.Exec("slow-task", [] { std::this_thread::sleep_for(120ms); });
        ASSERT_TRUE(kstest::WaitUntil([&] { return log.Count("Task from [slow-task]") == 1; }));
    }
    // Only the slow task's line is checked: on a loaded machine the
    // executor's own steps may overrun 30 ms as well and be reported too.
    size_t warnings = 0;
    for (const std::string& line : log.Lines()) {
        if (line.find("Task from [slow-task]") == std::string::npos)
            continue;
        ++warnings;
        // Comparing rfind from position 0 with 0 is a starts-with test: level, module and source
        // file must open the line.
        EXPECT_EQ(line.rfind("W [\"ksexecutor\":Executor.cpp:", 0), 0u) << line;
        EXPECT_NE(line.find("operator ()()] Task from [slow-task] is not complete in 30 ms"), std::string::npos) << line;
    }
    EXPECT_EQ(warnings, 1u);
    {
        // With a five-minute threshold even a badly stalled machine does not turn the quick task
        // into an overrun.
        Executor patient(std::chrono::minutes(5));
        patient.Exec("quick-task", [] {});
    }
    EXPECT_EQ(log.Count("quick-task"), 0u);
}

TEST_F(ExecutorTest, ThresholdZeroReportsATaskStillRunningWhenItsWatchFires)
{
    {
        Executor executor(0ms);
        // The task occupies the work thread until its own warning shows up, so the warning must
        // come from another thread and while the task is unfinished. A report made only at the end
        // of a task would let the wait time out.
        executor.Exec("blocked", [&] {
            ASSERT_TRUE(kstest::WaitUntil([&] { return log.Count("Task from [blocked] is not complete in 0 ms") == 1; }));
        });
    }
    // Leaving the task adds no second line for it.
    EXPECT_EQ(log.Count("Task from [blocked]"), 1u);
}

TEST_F(ExecutorTest, MonitorLogsItsStartAndStopAndDestructionDiscardsQueuedTasks)
{
    bool ran = false;
    {
        Executor executor(0ms);
        // The loop is never driven in this scope, so both tasks are still pending when the
        // destructor runs and have to be dropped.
        executor.Post("queued", [&] { ran = true; });
        executor.Delay("pending", 10ms, [&] { ran = true; });
    }
    EXPECT_FALSE(ran);
    // With a 0 ms threshold the executor's own construction and destruction
    // steps may be reported as overrunning; the discarded tasks never are.
    EXPECT_EQ(log.Count("Task from [queued]"), 0u) << "no overrun line for a discarded task";
    EXPECT_EQ(log.Count("Task from [pending]"), 0u) << "no overrun line for a discarded task";
    // Exactly two info lines are allowed, the monitor's start and its stop, which the next two
    // checks identify.
    EXPECT_EQ(log.Count("I [\"ksexecutor\":Executor.cpp:"), 2u);
    EXPECT_EQ(log.Count(":Run()] Monitor is running..."), 1u);
    EXPECT_EQ(log.Count(":Run()] Monitor stopped"), 1u);
}

TEST_F(ExecutorTest, DestructionFromAnotherThreadWaitsForTheDrivingWorkThread)
{
    auto executor = std::make_unique<Executor>();
    // The other thread resets the unique_ptr while this one loops, so reading it here would be a
    // data race. The plain pointer is used only while Current() still equals it.
    Executor* raw = executor.get();
    std::atomic<bool> destroyed{false};
    std::thread other([&] {
        executor.reset();
        destroyed = true;
    });
    // The destructor's own task clears Current() when the work thread runs it;
    // after that the executor may be gone at any moment.
    while (Executor::Current() == raw) {
        // This thread has to keep polling, because the destructor on the other thread waits for
        // its task to be run here.
        raw->PollOne();
        std::this_thread::sleep_for(1ms);
    }
    other.join();
    EXPECT_TRUE(destroyed.load());
}

}  // namespace
