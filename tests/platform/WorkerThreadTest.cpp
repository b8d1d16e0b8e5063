// The worker-thread base with a loop that waits for work without a time-out:
// StopAndWake ends that wait, a stopped worker starts again, and a Stop made
// by the loop itself leaves the join to the owner; faults go to the report
// the derived class gave.
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/log/WorkerFaultLog.h"
#include "platform/thread/WorkerThread.h"
#include "tests/support/TestSupport.h"

namespace {

// Exercises the WorkerThread base through two small derived classes, one that waits for posted
// work and one that throws at once. The test thread posts work or stops the worker, while the loop
// takes items under m_mutex and reports its progress through atomics that the test polls. A stop
// has to reach a loop asleep on m_cv, so StopNow hands StopAndWake a function that notifies it.
// Faults of the throwing worker go to KeepFault, which stores them in a shared list.
class WaitingWorker : public ks::platform::WorkerThread {
public:
    WaitingWorker() : WorkerThread(kslog::LogWorkerFault) {}
    // The stop belongs in this destructor: by the time the base's destructor runs, m_mutex and
    // m_cv, which the loop uses, are already destroyed.
    ~WaitingWorker() { StopNow(); }

    bool StopNow()
    {
        return StopAndWake([this] {
            // Notifying under the mutex keeps the wake from falling between the loop's look at
            // m_running and its going to sleep, where it would be lost.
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
    // Starts as true so that the false returned by a Stop made in the loop can be seen.
    std::atomic<bool> stopFromLoopResult{true};
    std::atomic<int> loopsEnded{0};
    std::atomic<bool> handledOnWorker{false};

protected:
    void WorkingThread() override
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        while (m_running) {
            ++waits;
            m_cv.wait(lock, [this] { return !m_running || m_posted > 0; });
            // Nothing posted means the stop ended the wait, and the while condition then ends the
            // loop. An item already posted is still handled first.
            if (m_posted == 0)
                continue;
            --m_posted;
            handledOnWorker = OnWorker();
            ++handled;
            if (stopItself) {
                // The mutex is released during Stop so that other threads can post or wake
                // meanwhile, and taken again because the loop's state is guarded by it.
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
    // The counters are not reset between rounds: a round handles one item and enters the wait
    // twice, so round 2 ends with handled at 2 and waits at 4.
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(worker.Start());
        worker.Post();
        ASSERT_TRUE(kstest::WaitUntil([&] { return worker.handled.load() == round; }));
        EXPECT_TRUE(worker.handledOnWorker.load());
        EXPECT_FALSE(worker.OnWorker());
        // Back in its wait, which has no time-out: only the wake ends it.
        ASSERT_TRUE(kstest::WaitUntil([&] { return worker.waits.load() >= 2 * round; }));
        EXPECT_TRUE(worker.StopNow());
        EXPECT_FALSE(worker.IsRunning());
        // A default id shows that the thread was joined, not merely told to stop.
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
    // The result is false, yet the call still joins the thread, as the cleared id on the next line
    // shows.
    EXPECT_FALSE(worker.StopNow()) << "the flag was already cleared";
    EXPECT_EQ(worker.WorkerId(), std::thread::id());
    // stopItself is still set, but nothing is posted, so the new loop just waits until the
    // destructor stops it.
    EXPECT_TRUE(worker.Start()) << "a worker stopped from its own loop starts again";
}

struct ReportedFault {
    std::mutex mutex;
    std::vector<std::pair<ks::platform::WorkerFault, std::string>> lines;  // under mutex
};

// A function-local static is built on first use, and C++ makes that safe between threads.
ReportedFault& Reported()
{
    static ReportedFault reported;
    return reported;
}

// Has the signature the base expects of a report. It joins method and text into one string, so the
// test can compare the whole line.
void KeepFault(ks::platform::WorkerFault fault, const char* method, const std::string& text)
{
    std::lock_guard<std::mutex> lock(Reported().mutex);
    Reported().lines.emplace_back(fault, std::string(method) + ": " + text);
}

class ThrowingWorker : public ks::platform::WorkerThread {
public:
    ThrowingWorker() : WorkerThread(KeepFault) {}
    // A plain Stop is enough, since this loop never waits.
    ~ThrowingWorker() { Stop(); }

protected:
    void WorkingThread() override { throw std::runtime_error("disk gone"); }
};

TEST(WorkerThreadTest, ALoopEndedByAnExceptionGoesToTheDerivedClassesReport)
{
    ThrowingWorker worker;
    ASSERT_TRUE(worker.Start());
    // The list is read right after this wait, so the fault must be reported before IsRunning turns
    // false.
    ASSERT_TRUE(kstest::WaitUntil([&] { return !worker.IsRunning(); }));
    std::lock_guard<std::mutex> lock(Reported().mutex);
    ASSERT_EQ(Reported().lines.size(), 1u);
    EXPECT_EQ(Reported().lines[0].first, ks::platform::WorkerFault::kError);
    EXPECT_EQ(Reported().lines[0].second, "WorkerThread::Start: loop ended by an exception: disk gone");
}

}  // namespace
