// The serial worker's thread outlives a handler that throws: the items after
// the failed one are still handled, in the order they were pushed.
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "screengroup/SerialWorker.h"
#include "tests/support/TestSupport.h"

namespace {

TEST(SerialWorker, AHandlerThatThrowsFailsOnlyItsOwnItem)
{
    std::mutex mutex;
    std::vector<int> attempted;  // under mutex
    std::vector<int> finished;   // under mutex
    {
        // Item 2 throws a standard exception, item 4 something else: the
        // worker's catch covers both kinds.
        screengroup::SerialWorker<int> worker([&](const int& item) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                attempted.push_back(item);
            }
            if (item == 2)
                throw std::runtime_error("item two refused");
            if (item == 4)
                throw 4;
            std::lock_guard<std::mutex> lock(mutex);
            finished.push_back(item);
        });
        for (int item = 1; item <= 6; ++item)
            worker.Push(item);
        EXPECT_TRUE(kstest::WaitUntil([&] {
            std::lock_guard<std::mutex> lock(mutex);
            return attempted.size() == 6;
        }));
    }
    // The worker is joined: where it stopped shows below.
    EXPECT_EQ(attempted, (std::vector<int>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(finished, (std::vector<int>{1, 3, 5, 6}));
    EXPECT_TRUE(kstest::LogContains("item not handled: item two refused"));
    EXPECT_TRUE(kstest::LogContains("item not handled: unknown exception"));
}

}  // namespace
