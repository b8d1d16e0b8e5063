// The worker-thread base with a loop that waits for work without a time-out:
// StopAndWake ends that wait, a stopped worker starts again, and a Stop made
// by the loop itself leaves the join to the owner.
#include <atomic>
#include <condition_variable>
#include <mutex>

#include <gtest/gtest.h>

#include "platform/thread/WorkerThread.h"
#include "tests/support/TestSupport.h"

namespace {

class WaitingWorker : public ks::platform::WorkerThread {
public:
    ~WaitingWorker() { StopNow(); }

    bool StopNow()
    {
        return StopAndWake([this] {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_cv.notify_all();
        });
    }
    void Post()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_posted;
        m_cv.notify_all();
    }

    std::atomic<int> handled{0};
    std::atomic<int> waits{0};
    std::atomic<bool> stopItself{false};
    std::atomic<bool> stopFromLoopResult{true};
    std::atomic<int> loopsEnded{0};

protected:
    void WorkingThread() override
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        while (m_running) {
            ++waits;
            m_cv.wait(lock, [this] { return !m_running || m_posted > 0; });
            if (m_posted == 0)
                continue;
            --m_posted;
            ++handled;
            if (stopItself) {
                lock.unlock();
                stopFromLoopResult = Stop();
                lock.lock();
            }
        }
        ++loopsEnded;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    int m_posted = 0;  // under m_mutex
};

TEST(WorkerThreadTest, StopAndWakeEndsAWaitWithoutTimeOutAndTheWorkerStartsAgain)
{
    WaitingWorker worker;
    EXPECT_TRUE(worker.StopNow()) << "never started";
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(worker.Start());
        worker.Post();
        ASSERT_TRUE(kstest::WaitUntil([&] { return worker.handled.load() == round; }));
        // Back in its wait, which has no time-out: only the wake ends it.
        ASSERT_TRUE(kstest::WaitUntil([&] { return worker.waits.load() >= 2 * round; }));
        EXPECT_TRUE(worker.StopNow());
        EXPECT_FALSE(worker.IsRunning());
        EXPECT_EQ(worker.WorkerId(), std::thread::id());
    }
}

TEST(WorkerThreadTest, AStopFromTheLoopEndsItAndTheOwnerStillJoins)
{
    WaitingWorker worker;
    worker.stopItself = true;
    ASSERT_TRUE(worker.Start());
    worker.Post();
    ASSERT_TRUE(kstest::WaitUntil([&] { return worker.loopsEnded.load() == 1; }));
    EXPECT_FALSE(worker.IsRunning());
    EXPECT_FALSE(worker.stopFromLoopResult.load()) << "a Stop from the worker cannot join it";
    EXPECT_NE(worker.WorkerId(), std::thread::id()) << "the worker is left for the owner to join";
    EXPECT_FALSE(worker.StopNow()) << "the flag was already cleared";
    EXPECT_EQ(worker.WorkerId(), std::thread::id());
    EXPECT_TRUE(worker.Start()) << "a worker stopped from its own loop starts again";
}

}  // namespace
