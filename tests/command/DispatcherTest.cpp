// The dispatcher's queue, its worker pool and the process-wide dispatcher:
// every call-back of a family runs for every message, back-pressure reaches
// the pusher, a throwing call-back disturbs nothing, disconnects run in order.
// Each dispatcher test uses a family number of its own: registrations stay
// for the life of the process.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "command/dispatch/BlockingQueue.h"
#include "command/dispatch/MessageDispatcher.h"
#include "command/dispatch/ThreadPool.h"
#include "tests/support/TestSupport.h"

namespace {

using kstest::WaitUntil;

// A gate that call-backs wait at until the test opens it.
class Gate {
public:
    void Wait()
    {
        std::unique_lock<std::mutex> lock(m_);
        ++waiting_;
        cv_.notify_all();
        cv_.wait(lock, [this] { return open_; });
    }
    void Open()
    {
        std::lock_guard<std::mutex> lock(m_);
        open_ = true;
        cv_.notify_all();
    }
    int Waiting()
    {
        std::lock_guard<std::mutex> lock(m_);
        return waiting_;
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool open_ = false;
    int waiting_ = 0;
};

// Lets a blocked producer show that it is blocked: after it has stalled for a
// while, its count must still be at the bound (never beyond).
void SettleBriefly()
{
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

TEST(BlockingQueueTest, FirstInFirstOutAndPutWaitsAtCapacity)
{
    BlockingQueue<int> queue;
    for (int i = 0; i < BlockingQueue<int>::kCapacity; ++i)
        queue.Put(i);
    std::atomic<bool> extraDone{false};
    std::thread producer([&] {
        queue.Put(1000);
        extraDone = true;
    });
    SettleBriefly();
    EXPECT_FALSE(extraDone);
    EXPECT_EQ(queue.Size(), static_cast<size_t>(BlockingQueue<int>::kCapacity));
    EXPECT_EQ(queue.Take(), 0);
    producer.join();
    EXPECT_TRUE(extraDone);
    for (int i = 1; i < BlockingQueue<int>::kCapacity; ++i)
        EXPECT_EQ(queue.Take(), i);
    EXPECT_EQ(queue.Take(), 1000);
}

TEST(BlockingQueueTest, StopWakesEveryWaiter)
{
    struct Case {
        const char* name;
        bool full;  // waiters are producers on a full queue, else consumers on an empty one
    };
    for (const Case& c : {Case{"producers on a full queue", true}, Case{"consumers on an empty queue", false}}) {
        SCOPED_TRACE(c.name);
        BlockingQueue<int> queue;
        if (c.full)
            for (int i = 0; i < BlockingQueue<int>::kCapacity; ++i)
                queue.Put(i);
        std::atomic<int> returned{0};
        std::vector<std::thread> waiters;
        for (int i = 0; i < 3; ++i)
            waiters.emplace_back([&] {
                if (c.full)
                    queue.Put(7);
                else
                    EXPECT_EQ(queue.Take(), 0) << "a stopped queue gives the default item";
                ++returned;
            });
        SettleBriefly();
        EXPECT_EQ(returned, 0);
        queue.Stop();
        for (auto& t : waiters)
            t.join();
        EXPECT_EQ(returned, 3);
        queue.Put(8);
        EXPECT_EQ(queue.Size(), 0u) << "a stopped queue takes nothing";
    }
}

TEST(ThreadPoolTest, BacklogIsBoundedAndExceptionsStayInTheirFuture)
{
    Gate gate;
    ThreadPool pool(1, 2);
    auto blocker = pool.enqueue([&] { gate.Wait(); });
    ASSERT_TRUE(WaitUntil([&] { return gate.Waiting() == 1; }));
    auto thrower = pool.enqueue([]() -> int { throw std::runtime_error("boom"); });
    auto value = pool.enqueue([](int a, int b) { return a + b; }, 2, 3);
    std::atomic<bool> thirdQueued{false};
    std::thread producer([&] {
        pool.enqueue([] {});
        thirdQueued = true;
    });
    SettleBriefly();
    EXPECT_FALSE(thirdQueued) << "the backlog of 2 was exceeded";
    EXPECT_LE(pool.Backlog(), 2u);
    gate.Open();
    producer.join();
    EXPECT_THROW(thrower.get(), std::runtime_error);
    EXPECT_EQ(value.get(), 5) << "the worker went on after the exception";
}

TEST(ThreadPoolTest, EnqueueOnStoppedPoolThrows)
{
    Gate gate;
    std::string error;
    auto pool = std::make_unique<ThreadPool>(1);
    ThreadPool* raw = pool.get();
    pool->enqueue([&] {
        gate.Wait();
        try {
            raw->enqueue([] {});
        } catch (const std::runtime_error& e) {
            error = e.what();
        }
    });
    ASSERT_TRUE(WaitUntil([&] { return gate.Waiting() == 1; }));
    std::thread destroyer([&] { pool.reset(); });  // stops, then waits for the running task
    // The held task goes on only once the destroyer has stopped the pool:
    // until then an enqueue still succeeds (its empty task is finished by
    // the destruction). The pool lives until the held task returns.
    const bool stopped = WaitUntil([&] {
        try {
            raw->enqueue([] {});
            return false;
        } catch (const std::runtime_error&) {
            return true;
        }
    });
    gate.Open();
    destroyer.join();
    EXPECT_TRUE(stopped) << "the destroyer never stopped the pool";
    EXPECT_EQ(error, "enqueue on stopped ThreadPool");
}

struct Seen {
    std::mutex m;
    std::map<int, std::multiset<std::string>> byCallback;  // call-back index -> uuids seen
    std::atomic<int> total{0};
    void Add(int index, const std::string& uuid)
    {
        std::lock_guard<std::mutex> lock(m);
        byCallback[index].insert(uuid);
        ++total;
    }
};

// Every call-back of a family runs once for every message, with the message's
// sender and numbers; a family without call-backs runs nothing.
TEST(MessageDispatcherTest, EveryCallbackOfTheFamilyRunsForEveryMessage)
{
    const char family = 101;
    const char silentFamily = 102;
    auto* dispatcher = MessageDispatcher::GetInstance();
    ASSERT_EQ(dispatcher, MessageDispatcher::GetInstance());
    auto seen = std::make_shared<Seen>();
    for (int index = 0; index < 2; ++index)
        dispatcher->RegisterMessageCallback(
            family, [seen, index](std::string ip, std::string uuid, char type, char num,
                                  std::shared_ptr<SDK_Message::MessageHeader> message) {
                EXPECT_EQ(ip, "10.1.2.3");
                EXPECT_EQ(type, 101);
                EXPECT_EQ(num, 7);
                EXPECT_EQ(message, nullptr);
                seen->Add(index, uuid);
            });
    const int count = 500;
    for (int i = 0; i < count; ++i) {
        dispatcher->PushMessage("10.1.2.3", "uuid-" + std::to_string(i), family, 7, nullptr);
        dispatcher->PushMessage("10.1.2.3", "other", silentFamily, 7, nullptr);
    }
    ASSERT_TRUE(WaitUntil([&] { return seen->total == 2 * count; }));
    SettleBriefly();
    EXPECT_EQ(seen->total, 2 * count) << "a call-back ran twice";
    std::multiset<std::string> expected;
    for (int i = 0; i < count; ++i)
        expected.insert("uuid-" + std::to_string(i));
    std::lock_guard<std::mutex> lock(seen->m);
    EXPECT_EQ(seen->byCallback[0], expected);
    EXPECT_EQ(seen->byCallback[1], expected);
}

TEST(MessageDispatcherTest, ThrowingCallbackDisturbsNeitherOthersNorLaterMessages)
{
    const char family = 103;
    auto* dispatcher = MessageDispatcher::GetInstance();
    auto seen = std::make_shared<Seen>();
    dispatcher->RegisterMessageCallback(family, [](std::string, std::string uuid, char, char,
                                                   std::shared_ptr<SDK_Message::MessageHeader>) {
        throw std::runtime_error("bad call-back for " + uuid);
    });
    dispatcher->RegisterMessageCallback(family, [seen](std::string, std::string uuid, char, char,
                                                       std::shared_ptr<SDK_Message::MessageHeader>) {
        seen->Add(0, uuid);
    });
    dispatcher->RegisterMessageCallback(family, [](std::string, std::string, char, char,
                                                   std::shared_ptr<SDK_Message::MessageHeader>) { throw 42; });
    for (const char* uuid : {"a", "b", "c"})
        dispatcher->PushMessage("ip", uuid, family, 9, nullptr);
    ASSERT_TRUE(WaitUntil([&] { return seen->total == 3; }));
    {
        std::lock_guard<std::mutex> lock(seen->m);
        EXPECT_EQ(seen->byCallback[0], (std::multiset<std::string>{"a", "b", "c"}));
    }
    EXPECT_TRUE(WaitUntil([] { return kstest::LogContains("cmd type 103 cmd num 9 threw: bad call-back for c"); }));
}

// Workers held up by slow call-backs: the pool's backlog fills, the dispatch
// thread waits, the queue of 50 fills, and then the pusher waits. Nothing is
// dropped on the way.
TEST(MessageDispatcherTest, BackPressureReachesThePusherAndNothingIsDropped)
{
    const char family = 104;
    auto* dispatcher = MessageDispatcher::GetInstance();
    auto gate = std::make_shared<Gate>();
    auto seen = std::make_shared<Seen>();
    dispatcher->RegisterMessageCallback(family, [gate, seen](std::string, std::string uuid, char, char,
                                                             std::shared_ptr<SDK_Message::MessageHeader>) {
        gate->Wait();
        seen->Add(0, uuid);
    });
    const int bound = MessageDispatcher::kWorkerCount + static_cast<int>(ThreadPool::kDefaultBacklog) +
                      1 /* held by the dispatch thread */ + BlockingQueue<Message>::kCapacity;
    const int count = bound + 40;
    std::atomic<int> pushed{0};
    std::thread pusher([&] {
        for (int i = 0; i < count; ++i) {
            dispatcher->PushMessage("ip", std::to_string(i), family, 1, nullptr);
            ++pushed;
        }
    });
    ASSERT_TRUE(WaitUntil([&] { return pushed >= bound; }));
    // Each worker holds a message once it has reached the gate.
    EXPECT_TRUE(WaitUntil([&] { return gate->Waiting() == MessageDispatcher::kWorkerCount; })) << gate->Waiting();
    SettleBriefly();
    EXPECT_EQ(pushed, bound) << "the pusher was not held back";
    gate->Open();
    pusher.join();
    ASSERT_TRUE(WaitUntil([&] { return seen->total == count; }));
    std::lock_guard<std::mutex> lock(seen->m);
    EXPECT_EQ(seen->byCallback[0].size(), static_cast<size_t>(count));
    EXPECT_EQ(std::set<std::string>(seen->byCallback[0].begin(), seen->byCallback[0].end()).size(),
              static_cast<size_t>(count));
}

TEST(MessageDispatcherTest, DisconnectCallbacksRunInOrderBeforeThePushReturns)
{
    auto* dispatcher = MessageDispatcher::GetInstance();
    // Registrations outlive this test: they keep their state alive themselves
    // and ignore the uuids of other tests.
    struct Calls {
        std::mutex m;
        std::vector<std::string> list;
        std::thread::id caller;
    };
    auto calls = std::make_shared<Calls>();
    calls->caller = std::this_thread::get_id();
    for (const char* who : {"device", "session", "file"})
        dispatcher->RegisterDisconnectCallback([calls, who](std::string uuid) {
            if (uuid.rfind("disc-", 0) != 0)
                return;
            EXPECT_EQ(std::this_thread::get_id(), calls->caller);
            if (uuid == "disc-throws" && std::string(who) == "session")
                throw std::runtime_error("session is unhappy");
            std::lock_guard<std::mutex> lock(calls->m);
            calls->list.push_back(std::string(who) + ":" + uuid);
        });
    dispatcher->PushDisconnectMessage("disc-U1");
    dispatcher->PushDisconnectMessage("disc-throws");
    std::lock_guard<std::mutex> lock(calls->m);
    EXPECT_EQ(calls->list, (std::vector<std::string>{"device:disc-U1", "session:disc-U1", "file:disc-U1",
                                                     "device:disc-throws", "file:disc-throws"}));
}

}  // namespace
