// The adapter monitor over a source the test controls: the cached list, and
// observers on executors that run, stop answering or go away.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/ksexecutor/Executor.h"
#include "device/network/AdapterMonitor.h"
#include "tests/support/LogCaptureSink.h"

namespace {

using namespace ks::device;
using ks::v1::Executor;

// The monitor owns its source, so the test cannot reach into it afterwards. Both share State
// instead, and the fixture's reference lets a test change what the next Query answers.
class FakeSource : public IAdapterSource {
public:
    struct State {
        std::mutex mutex;
        std::vector<Adapter> adapters;
        bool fail = false;
        int queries = 0;
    };
    explicit FakeSource(std::shared_ptr<State> state) : state_(std::move(state)) {}
    bool Query(std::vector<Adapter>* adapters) override
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        ++state_->queries;
        // Returns before the output is touched, so a failed read hands over no adapters, whatever
        // the state holds.
        if (state_->fail)
            return false;
        *adapters = state_->adapters;
        return true;
    }

private:
    std::shared_ptr<State> state_;
};

// The last byte of the hardware address stands in for the device: adapters made with the same
// macTail share an address, which is how a test builds a virtual adapter on top of a physical one.
Adapter Named(const std::string& name, bool physical = true, uint8_t macTail = 1)
{
    Adapter a;
    a.name = name;
    a.friendly_name = name;
    a.is_physical = physical;
    a.mac = {2, 0, 0, 0, 0, macTail};
    return a;
}

// Keeps the list's order, so comparing names also checks the order of the adapters.
std::vector<std::string> Names(const std::vector<Adapter>& adapters)
{
    std::vector<std::string> names;
    for (const Adapter& a : adapters)
        names.push_back(a.name);
    return names;
}

// An executor driven by a thread of its own until Destroy.
class ExecutorThread {
public:
    // Blocks until the new thread has set executor_ and id_, so weak() and id() can be used as
    // soon as the object exists.
    ExecutorThread()
    {
        std::mutex m;
        std::condition_variable ready;
        thread_ = std::thread([&] {
            // This local reference keeps the executor alive while Run works on it.
            auto executor = std::make_shared<Executor>();
            {
                std::lock_guard<std::mutex> lock(m);
                executor_ = executor;
                id_ = std::this_thread::get_id();
            }
            ready.notify_all();
            executor->Run();
        });
        std::unique_lock<std::mutex> lock(m);
        ready.wait(lock, [&] { return executor_ != nullptr; });
    }
    ~ExecutorThread() { Destroy(); }
    // Observers get a weak pointer because a strong one would keep the executor alive past
    // Destroy, and its disappearance could not be tested.
    std::weak_ptr<Executor> weak() const { return executor_; }
    std::thread::id id() const { return id_; }
    // The order matters: Stop makes Run return, join waits until the thread has dropped its own
    // reference, and reset then releases the one held here, so weak pointers expire. A second
    // call, such as the destructor's, finds executor_ empty and returns.
    void Destroy()
    {
        if (!executor_)
            return;
        executor_->Stop();
        thread_.join();
        executor_.reset();
    }

private:
    std::shared_ptr<Executor> executor_;
    std::thread::id id_;
    std::thread thread_;
};

// An executor whose thread made it and then stopped driving it, until
// Drain runs what is queued on it.
class StalledExecutor {
public:
    // Once the executor is published, its thread sleeps on the condition variable, so work posted
    // to it stays queued. To the monitor this looks like an observer that does not answer.
    StalledExecutor()
    {
        thread_ = std::thread([this] {
            auto executor = std::make_shared<Executor>();
            std::unique_lock<std::mutex> lock(mutex_);
            executor_ = executor;
            changed_.notify_all();
            changed_.wait(lock, [&] { return drain_; });
            // Released first so that the queued work does not run under mutex_.
            lock.unlock();
            while (executor->PollOne()) {
            }
        });
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return executor_ != nullptr; });
    }
    ~StalledExecutor() { Drain(); }
    std::weak_ptr<Executor> weak() const { return executor_; }
    // Because of the join, work still queued has been run by the time this returns. The joinable
    // check lets the destructor call it again after an explicit Drain.
    void Drain()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            drain_ = true;
        }
        changed_.notify_all();
        if (thread_.joinable())
            thread_.join();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::shared_ptr<Executor> executor_;  // under mutex_ until the thread has made it
    bool drain_ = false;                  // under mutex_
    std::thread thread_;
};

// What an observer saw, call by call.
struct Seen {
    std::mutex mutex;
    std::vector<std::vector<std::string>> calls;
    std::vector<std::thread::id> threads;
    // Both vectors grow under one lock, so calls[i] and threads[i] describe the same call.
    void Add(const std::vector<Adapter>& adapters)
    {
        std::lock_guard<std::mutex> lock(mutex);
        calls.push_back(Names(adapters));
        threads.push_back(std::this_thread::get_id());
    }
    size_t count()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return calls.size();
    }
};

class AdapterMonitorTest : public testing::Test {
protected:
    AdapterMonitorTest() : state_(std::make_shared<FakeSource::State>()) { state_->adapters = {Named("eth0")}; }
    // The timeout is how long an observer's executor may take to run it. A log text checked below
    // contains the default of 300 ms, so the two have to change together.
    std::unique_ptr<AdapterMonitor> Make(std::chrono::milliseconds timeout = std::chrono::milliseconds(300))
    {
        return std::make_unique<AdapterMonitor>(std::make_unique<FakeSource>(state_), false, timeout);
    }
    // List and failure flag change under one lock, so a query sees them together. The monitor
    // takes no notice until OnInterfaceChange is called.
    void SetAdapters(std::vector<Adapter> adapters, bool fail = false)
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->adapters = std::move(adapters);
        state_->fail = fail;
    }
    std::shared_ptr<FakeSource::State> state_;
};

TEST_F(AdapterMonitorTest, ListIsReadAtOnceAndKeptWhenAReadFails)
{
    auto monitor = Make();
    EXPECT_EQ(Names(monitor->Adapters()), std::vector<std::string>{"eth0"});

    // A virtual adapter with a physical one's hardware address is not listed.
    SetAdapters({Named("eth0"), Named("br0", false, 1), Named("eth1", true, 2)});
    monitor->OnInterfaceChange();
    // eth0 and br0 share address tail 1 and br0 is virtual, so br0 drops out; eth1 with tail 2
    // stays.
    EXPECT_EQ(Names(monitor->Adapters()), (std::vector<std::string>{"eth0", "eth1"}));

    ExecutorThread thread;
    Seen seen;
    monitor->Register(thread.weak(), [&](const std::vector<Adapter>& a) {
        seen.Add(a);
        return true;
    });
    SetAdapters({}, true);
    monitor->OnInterfaceChange();
    EXPECT_EQ(Names(monitor->Adapters()), (std::vector<std::string>{"eth0", "eth1"}));
    // The failed read still notifies the observer, with the kept list. No polling is needed, since
    // OnInterfaceChange waits for the observers it calls.
    ASSERT_EQ(seen.count(), 1u);
    EXPECT_EQ(seen.calls[0], (std::vector<std::string>{"eth0", "eth1"}));

    // An empty list from a successful read is a valid answer and replaces the cached one, unlike
    // the failed read before it.
    SetAdapters({});
    monitor->OnInterfaceChange();
    EXPECT_TRUE(monitor->Adapters().empty());
}

TEST_F(AdapterMonitorTest, ObserversRunOnTheirExecutorsUntilTheyQuitOrTheirExecutorIsGone)
{
    footingtest::CaptureSink& log = footingtest::FacadeCapture();
    log.Clear();
    auto monitor = Make();
    ExecutorThread keeps, goes;
    StalledExecutor stalled;
    Seen stays, quits, gone, stuck, late;
    // Lets the nested registration happen once; otherwise each notification would add a further
    // observer.
    std::atomic<bool> lateRegistered{false};

    monitor->Register(keeps.weak(), [&](const std::vector<Adapter>& a) {
        stays.Add(a);
        return true;
    });
    monitor->Register(keeps.weak(), [&](const std::vector<Adapter>& a) {
        quits.Add(a);
        return false;
    });
    monitor->Register(goes.weak(), [&](const std::vector<Adapter>& a) {
        gone.Add(a);
        return true;
    });
    monitor->Register(stalled.weak(), [&](const std::vector<Adapter>& a) {
        stuck.Add(a);
        return true;
    });
    // Registers another one while the notification runs, and reads the list.
    monitor->Register(keeps.weak(), [&](const std::vector<Adapter>& a) {
        if (!lateRegistered.exchange(true)) {
            // Reading the list from inside a notification would hang if the monitor held its lock
            // while waiting for this observer.
            EXPECT_EQ(Names(monitor->Adapters()), Names(a));
            monitor->Register(keeps.weak(), [&](const std::vector<Adapter>& b) {
                late.Add(b);
                return true;
            });
        }
        return true;
    });

    // In this first round the stalled observer uses up its 300 ms and is dropped. The one
    // registered during the round is not called until the next, so late is still at 0.
    monitor->OnInterfaceChange();
    EXPECT_EQ(stays.count(), 1u);
    EXPECT_EQ(quits.count(), 1u);
    EXPECT_EQ(gone.count(), 1u);
    EXPECT_EQ(late.count(), 0u);
    EXPECT_EQ(log.Count("Adapter observer dropped: its executor has not run it in 300 ms"), 1u);
    EXPECT_EQ(stays.threads[0], keeps.id());
    EXPECT_EQ(gone.threads[0], goes.id());

    goes.Destroy();
    SetAdapters({Named("eth1")});
    monitor->OnInterfaceChange();
    // The given-up run does not come later either.
    stalled.Drain();
    EXPECT_EQ(stays.count(), 2u);
    EXPECT_EQ(stays.calls[1], std::vector<std::string>{"eth1"});
    EXPECT_EQ(quits.count(), 1u);
    EXPECT_EQ(gone.count(), 1u);
    // Drain has emptied the queue and joined the thread, so this 0 is final.
    EXPECT_EQ(stuck.count(), 0u);
    EXPECT_EQ(late.count(), 1u);
    // Still one line in all: neither the observer that returned false nor the one whose executor
    // was destroyed is logged as dropped.
    EXPECT_EQ(log.Count("Adapter observer dropped"), 1u);
}

// Nothing drives this executor, so a queued observer would time out. It is reached because the
// executor was made on the notifying thread and the monitor calls it directly.
TEST_F(AdapterMonitorTest, ObserverOnTheNotifyingThreadRunsInPlace)
{
    auto monitor = Make();
    auto here = std::make_shared<Executor>();
    Seen seen;
    monitor->Register(here, [&](const std::vector<Adapter>& a) {
        seen.Add(a);
        // A throw does not count as returning false: the second notification reaches the observer
        // again, which makes the count 2.
        throw std::runtime_error("observer fault");  // logged; the observer stays
        // Not reached, but it gives the lambda its bool return type.
        return true;
    });
    monitor->OnInterfaceChange();
    monitor->OnInterfaceChange();
    ASSERT_EQ(seen.count(), 2u);
    EXPECT_EQ(seen.threads[0], std::this_thread::get_id());
}

}  // namespace
