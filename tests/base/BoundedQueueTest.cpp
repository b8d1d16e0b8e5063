// The bounded queue on real threads: what a push and a pop meet once the queue
// is closed, for both closing policies, and that a close wakes every waiter.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "base/BoundedQueue.h"

namespace {

using Queue = ks::BoundedQueue<int>;

TEST(BoundedQueueTest, ClosedQueueTakesWhatItsPolicySaysAndDrainsInOrder)
{
    struct Case {
        const char* name;
        Queue::WhenClosed policy;
        bool pushTakenWithRoom;
    };
    for (const Case& c : {Case{"drop pushes", Queue::WhenClosed::DropPushes, false},
                          Case{"fill free places", Queue::WhenClosed::FillFreePlaces, true}}) {
        SCOPED_TRACE(c.name);
        // Two of three places are taken at the close, which leaves exactly one free. The push of 3
        // therefore tells the policies apart: refused under DropPushes, stored under
        // FillFreePlaces.
        Queue queue(3, c.policy);
        EXPECT_TRUE(queue.Push(1));
        EXPECT_TRUE(queue.Push(2));
        queue.Close();
        EXPECT_EQ(queue.Push(3), c.pushTakenWithRoom);
        if (c.pushTakenWithRoom)
            EXPECT_FALSE(queue.Push(4)) << "a full closed queue refuses without waiting";
        int out = 0;
        std::vector<int> drained;
        // Pop has to return false once the closed queue is empty, otherwise this loop would not
        // end.
        while (queue.Pop(out))
            drained.push_back(out);
        std::vector<int> expected{1, 2};
        if (c.pushTakenWithRoom)
            expected.push_back(3);
        EXPECT_EQ(drained, expected) << "entries queued before the close are still popped";

        queue.Reset();
        EXPECT_FALSE(queue.IsClosed());
        EXPECT_TRUE(queue.Push(5));
        ASSERT_TRUE(queue.Pop(out));
        EXPECT_EQ(out, 5);
    }
}

TEST(BoundedQueueTest, CloseDiscardingLeavesNothingToPop)
{
    Queue queue(2);
    queue.Push(1);
    // Unlike after Close, the entry queued beforehand is gone too.
    queue.CloseDiscarding();
    int out = 0;
    EXPECT_FALSE(queue.Pop(out));
    EXPECT_EQ(queue.Size(), 0u);
}

TEST(BoundedQueueTest, CloseWakesWaitingPushersAndPoppers)
{
    for (bool full : {true, false}) {
        SCOPED_TRACE(full ? "pushers on a full queue" : "poppers on an empty queue");
        Queue queue(1, Queue::WhenClosed::FillFreePlaces);
        if (full)
            queue.Push(0);
        std::atomic<int> refused{0};
        std::vector<std::thread> waiters;
        // No sleep is needed: a thread that arrives after the close is refused just like one
        // already waiting. The pushers find the single place taken by 0, so even FillFreePlaces
        // cannot accept their 7.
        for (int i = 0; i < 3; ++i)
            waiters.emplace_back([&] {
                int out = 0;
                if (!(full ? queue.Push(7) : queue.Pop(out)))
                    ++refused;
            });
        queue.Close();
        // A waiter the close failed to wake would block here.
        for (auto& t : waiters)
            t.join();
        EXPECT_EQ(refused, 3);
    }
}

TEST(BoundedQueueTest, ZeroCapacityHoldsOneEntry)
{
    Queue queue(0);
    EXPECT_EQ(queue.Capacity(), 1u);
    EXPECT_TRUE(queue.Push(1));
    // The close comes first because a push on a full open queue would wait; with the only place
    // taken, both policies refuse.
    queue.Close();
    EXPECT_FALSE(queue.Push(2));
}

}  // namespace
