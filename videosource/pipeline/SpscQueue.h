// The queue between two worker threads: pictures from the capture thread to
// the encode thread, encoded samples from the encode thread to the output
// thread. The packaged single-producer single-consumer queue holds the
// elements (a ring of blocks; when every block is full it links in a new one,
// twice the largest so far, at most 512 slots, and drained blocks are reused
// in ring order), so it never drops an element and the directors keep it
// short themselves. Its counting semaphore lets the consumer sleep until an
// element arrives or a time-out passes.
//
// One consumer thread at a time; producers take the producer lock, so a
// second producer (the encoder director's wake-up element while a source
// stops) is safe.
#pragma once

#include <readerwriterqueue/readerwriterqueue.h>

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <utility>

namespace videosource {

template <typename T>
class SpscQueue {
public:
    // Room for `count` elements in the first block (the smallest power of two
    // above count, in slots; one slot stays empty).
    explicit SpscQueue(size_t count = 15) : queue_(count) {}

    SpscQueue(const SpscQueue&) = delete;
    SpscQueue& operator=(const SpscQueue&) = delete;

    // Producer side. False only when a new block cannot be allocated (the
    // element is then not stored).
    bool Enqueue(T element)
    {
        {
            std::lock_guard<std::mutex> lock(producer_mutex_);
            if (!queue_.enqueue(std::move(element)))
                return false;
        }
        count_.signal();
        return true;
    }

    // Consumer side; does not touch the semaphore.
    bool TryDequeue(T& out) { return queue_.try_dequeue(out); }

    // Consumer side: waits up to timeoutUs (in whole milliseconds, rounded
    // down; below 1 ms it does not block) for an element.
    bool WaitDequeue(T& out, uint64_t timeoutUs)
    {
        const auto wholeMs = static_cast<int64_t>(timeoutUs / 1000 * 1000);
        if (!count_.wait(wholeMs))
            return false;
        while (!TryDequeue(out)) {
            // The count was published after the element: never reached in
            // practice, but the element is certainly on its way.
        }
        return true;
    }

    // Consumer side: removes and destroys the oldest element.
    bool Pop() { return queue_.pop(); }

    // Elements that can be taken without waiting (0 while the consumer waits).
    size_t SizeApprox() const { return count_.availableApprox(); }

    // Consumer side: takes one count without waiting (before Pop).
    bool TryTakeCount() { return count_.tryWait(); }

    // Elements the blocks hold together without a new allocation (each block
    // one fewer than its slots); only while neither side runs.
    size_t Capacity() const { return queue_.max_capacity(); }

private:
    moodycamel::ReaderWriterQueue<T> queue_;
    std::mutex producer_mutex_;
    moodycamel::spsc_sema::LightweightSemaphore count_;
};

}  // namespace videosource
