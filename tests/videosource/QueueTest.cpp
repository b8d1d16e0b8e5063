// The queue between worker threads: growth without loss, order, time-outs,
// wake-ups and release of what it still holds.
#include <gtest/gtest.h>  // before X11, whose macros clash with its names

#include <memory>
#include <thread>

#include "videosource/pipeline/SpscQueue.h"

using videosource::SpscQueue;

namespace {

TEST(SpscQueue, GrowsByBlocksAndKeepsOrder)
{
    struct Case {
        int elements;
        size_t capacity;  // what the blocks hold, one fewer than their slots each
    };
    const Case cases[] = {
        {15, 15},       // one block of 16 slots
        {16, 15 + 31},  // a second of 32
        {40, 15 + 31},
        {48, 15 + 31 + 63},
    };
    for (const auto& c : cases) {
        SpscQueue<std::shared_ptr<int>> queue(15);
        for (int i = 0; i < c.elements; ++i)
            ASSERT_TRUE(queue.Enqueue(std::make_shared<int>(i)));
        EXPECT_EQ(queue.Capacity(), c.capacity) << c.elements;
        EXPECT_EQ(queue.SizeApprox(), static_cast<size_t>(c.elements));
        for (int i = 0; i < c.elements; ++i) {
            std::shared_ptr<int> out;
            ASSERT_TRUE(queue.WaitDequeue(out, 0));
            ASSERT_TRUE(out);
            EXPECT_EQ(*out, i);
        }
        std::shared_ptr<int> none;
        EXPECT_FALSE(queue.TryDequeue(none));
    }
}

TEST(SpscQueue, DrainedBlocksAreReusedInRingOrder)
{
    SpscQueue<int> queue(15);
    for (int round = 0; round < 20; ++round) {
        for (int i = 0; i < 30; ++i)
            ASSERT_TRUE(queue.Enqueue(round * 100 + i));
        for (int i = 0; i < 30; ++i) {
            int out = -1;
            ASSERT_TRUE(queue.WaitDequeue(out, 0));
            ASSERT_EQ(out, round * 100 + i);
        }
    }
    EXPECT_EQ(queue.Capacity(), 15u + 31u);  // the blocks of 16 and 32 slots, no more
}

TEST(SpscQueue, TimeOutsAndWakeUps)
{
    SpscQueue<std::shared_ptr<int>> queue(15);
    std::shared_ptr<int> out;
    // Below a millisecond the wait does not block at all.
    EXPECT_FALSE(queue.WaitDequeue(out, 999));
    EXPECT_FALSE(queue.WaitDequeue(out, 34000));
    EXPECT_EQ(queue.SizeApprox(), 0u);

    std::thread consumer([&] { EXPECT_TRUE(queue.WaitDequeue(out, 60000000)); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(queue.SizeApprox(), 0u);  // a blocked consumer counts as nothing waiting
    queue.Enqueue(std::make_shared<int>(7));
    consumer.join();
    ASSERT_TRUE(out);
    EXPECT_EQ(*out, 7);

    // An empty pointer is an element like any other.
    queue.Enqueue(nullptr);
    out = std::make_shared<int>(1);
    EXPECT_TRUE(queue.WaitDequeue(out, 1000));
    EXPECT_FALSE(out);
}

TEST(SpscQueue, PopAndDestructionReleaseElements)
{
    auto tracked = std::make_shared<int>(5);
    {
        SpscQueue<std::shared_ptr<int>> queue(15);
        for (int i = 0; i < 20; ++i)
            queue.Enqueue(tracked);
        EXPECT_EQ(tracked.use_count(), 21);
        ASSERT_TRUE(queue.TryTakeCount());
        EXPECT_TRUE(queue.Pop());
        EXPECT_EQ(tracked.use_count(), 20);
        EXPECT_EQ(queue.SizeApprox(), 19u);
    }
    EXPECT_EQ(tracked.use_count(), 1);
}

TEST(SpscQueue, TwoThreadsPassEverythingInOrder)
{
    SpscQueue<int> queue(15);
    constexpr int kCount = 200000;
    std::thread producer([&] {
        for (int i = 0; i < kCount; ++i)
            queue.Enqueue(i);
    });
    int expected = 0;
    while (expected < kCount) {
        int out = -1;
        if (queue.WaitDequeue(out, 100000)) {
            ASSERT_EQ(out, expected);
            ++expected;
        }
    }
    producer.join();
}

}  // namespace
