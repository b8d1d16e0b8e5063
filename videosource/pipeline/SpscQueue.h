// The queue between two worker threads: pictures from the capture thread to
// the encode thread, encoded samples from the encode thread to the output
// thread. One consumer thread at a time; producers take the producer lock, so
// a second producer (the encoder director's wake-up element while a source
// stops) is safe. It never drops an element: when every block is full it
// links in a new one (twice the largest block so far, at most 512 slots), so
// the directors keep it short themselves. A counting semaphore lets the
// consumer sleep until an element arrives or a time-out passes.
#pragma once

#include <semaphore.h>
#include <time.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

namespace videosource {

template <typename T>
class SpscQueue {
public:
    static constexpr size_t kMaxBlockSlots = 512;
    static constexpr int kSpins = 1024;

    // Room for `count` elements in the first block: the smallest power of two
    // above count, in slots (one slot stays empty).
    explicit SpscQueue(size_t count = 15)
    {
        size_t slots = 2;
        while (slots <= count)
            slots <<= 1;
        Block* first = NewBlock(slots);
        if (!first)
            throw std::bad_alloc();
        first->next = first;
        largest_ = slots;
        front_block_.store(first, std::memory_order_relaxed);
        tail_block_.store(first, std::memory_order_relaxed);
        sem_init(&sema_, 0, 0);
    }

    ~SpscQueue()
    {
        Block* start = front_block_.load(std::memory_order_relaxed);
        Block* block = start;
        do {
            Block* next = block->next;
            size_t front = block->front.load(std::memory_order_relaxed);
            const size_t tail = block->tail.load(std::memory_order_relaxed);
            while (front != tail) {
                block->Slot(front)->~T();
                front = (front + 1) & block->mask;
            }
            DeleteBlock(block);
            block = next;
        } while (block != start);
        sem_destroy(&sema_);
    }

    SpscQueue(const SpscQueue&) = delete;
    SpscQueue& operator=(const SpscQueue&) = delete;

    // Producer side. False only when a new block cannot be allocated (the
    // element is then not stored).
    bool Enqueue(T element)
    {
        {
            std::lock_guard<std::mutex> lock(producer_mutex_);
            Block* tb = tail_block_.load(std::memory_order_relaxed);
            const size_t tail = tb->tail.load(std::memory_order_relaxed);
            const size_t next = (tail + 1) & tb->mask;
            if (next != tb->local_front || next != (tb->local_front = tb->front.load(std::memory_order_acquire))) {
                new (tb->Slot(tail)) T(std::move(element));
                tb->tail.store(next, std::memory_order_release);
            } else if (tb->next != front_block_.load(std::memory_order_acquire)) {
                // The next block of the ring has been drained: reuse it.
                Block* nb = tb->next;
                const size_t ntail = nb->tail.load(std::memory_order_relaxed);
                nb->local_front = nb->front.load(std::memory_order_acquire);
                new (nb->Slot(ntail)) T(std::move(element));
                nb->tail.store((ntail + 1) & nb->mask, std::memory_order_release);
                tail_block_.store(nb, std::memory_order_release);
            } else {
                const size_t slots = largest_ >= kMaxBlockSlots ? largest_ : largest_ * 2;
                Block* nb = NewBlock(slots);
                if (!nb)
                    return false;
                largest_ = slots;
                new (nb->Slot(0)) T(std::move(element));
                nb->tail.store(1, std::memory_order_relaxed);
                nb->next = tb->next;
                tb->next = nb;
                tail_block_.store(nb, std::memory_order_release);
            }
        }
        Signal();
        return true;
    }

    // Consumer side; does not touch the semaphore.
    bool TryDequeue(T& out)
    {
        Block* fb = front_block_.load(std::memory_order_relaxed);
        size_t front = fb->front.load(std::memory_order_relaxed);
        if (front != fb->local_tail || front != (fb->local_tail = fb->tail.load(std::memory_order_acquire)))
            return Take(fb, front, out);
        if (fb == tail_block_.load(std::memory_order_acquire))
            return false;
        // The producer has moved on; what it stored here before moving counts first.
        fb->local_tail = fb->tail.load(std::memory_order_acquire);
        front = fb->front.load(std::memory_order_relaxed);
        if (front != fb->local_tail)
            return Take(fb, front, out);
        Block* nb = fb->next;
        nb->local_tail = nb->tail.load(std::memory_order_acquire);
        front_block_.store(nb, std::memory_order_release);
        return Take(nb, nb->front.load(std::memory_order_relaxed), out);
    }

    // Consumer side: waits up to timeoutUs (in whole milliseconds, rounded
    // down; below 1 ms it does not block) for an element.
    bool WaitDequeue(T& out, uint64_t timeoutUs)
    {
        if (!WaitCount(timeoutUs))
            return false;
        while (!TryDequeue(out)) {
            // The count was published after the element: never reached in
            // practice, but the element is certainly on its way.
        }
        return true;
    }

    // Consumer side: removes and destroys the oldest element.
    bool Pop()
    {
        T dropped;
        return TryDequeue(dropped);
    }

    // Elements that can be taken without waiting (0 while the consumer waits).
    size_t SizeApprox() const
    {
        const int64_t count = count_.load(std::memory_order_relaxed);
        return count > 0 ? static_cast<size_t>(count) : 0;
    }

    // Consumer side: takes one count without waiting (before Pop).
    bool TryTakeCount()
    {
        int64_t count = count_.load(std::memory_order_relaxed);
        while (count > 0)
            if (count_.compare_exchange_weak(count, count - 1, std::memory_order_acquire, std::memory_order_relaxed))
                return true;
        return false;
    }

    // The slots of each block in ring order from the consumer's block; only
    // while neither side runs.
    std::vector<size_t> BlockSlots() const
    {
        std::vector<size_t> result;
        Block* start = front_block_.load(std::memory_order_acquire);
        Block* block = start;
        do {
            result.push_back(block->mask + 1);
            block = block->next;
        } while (block != start);
        return result;
    }

private:
    struct Block {
        alignas(64) std::atomic<size_t> front{0};  // consumer position
        size_t local_tail = 0;                     // consumer's copy of tail
        alignas(64) std::atomic<size_t> tail{0};   // producer position
        size_t local_front = 0;                    // producer's copy of front
        alignas(64) Block* next = nullptr;
        size_t mask = 0;
        unsigned char* storage = nullptr;
        T* Slot(size_t i) { return reinterpret_cast<T*>(storage + i * sizeof(T)); }
    };

    static Block* NewBlock(size_t slots)
    {
        auto* block = new (std::nothrow) Block;
        if (!block)
            return nullptr;
        block->mask = slots - 1;
        block->storage = static_cast<unsigned char*>(
            ::operator new(slots * sizeof(T), std::align_val_t(alignof(T) < 64 ? 64 : alignof(T)), std::nothrow));
        if (!block->storage) {
            delete block;
            return nullptr;
        }
        return block;
    }

    static void DeleteBlock(Block* block)
    {
        ::operator delete(block->storage, std::align_val_t(alignof(T) < 64 ? 64 : alignof(T)));
        delete block;
    }

    bool Take(Block* block, size_t front, T& out)
    {
        T* slot = block->Slot(front);
        out = std::move(*slot);
        slot->~T();
        block->front.store((front + 1) & block->mask, std::memory_order_release);
        return true;
    }

    void Signal()
    {
        const int64_t old = count_.fetch_add(1, std::memory_order_release);
        if (old < 0)
            while (sem_post(&sema_) != 0) {
            }
    }

    bool WaitCount(uint64_t timeoutUs)
    {
        for (int i = 0; i < kSpins; ++i)
            if (TryTakeCount())
                return true;
        const int64_t old = count_.fetch_sub(1, std::memory_order_acquire);
        if (old > 0)
            return true;
        const uint64_t ms = timeoutUs / 1000;
        if (ms > 0) {
            timespec deadline{};
            clock_gettime(CLOCK_MONOTONIC, &deadline);
            deadline.tv_sec += static_cast<time_t>(ms / 1000);
            deadline.tv_nsec += static_cast<long>((ms % 1000) * 1000000);
            if (deadline.tv_nsec >= 1000000000) {
                deadline.tv_sec += 1;
                deadline.tv_nsec -= 1000000000;
            }
            int rc;
            while ((rc = sem_clockwait(&sema_, CLOCK_MONOTONIC, &deadline)) != 0 && errno == EINTR) {
            }
            if (rc == 0)
                return true;
        }
        // Time-out: give the count back, unless a producer signalled meanwhile.
        while (true) {
            int64_t count = count_.load(std::memory_order_relaxed);
            if (count >= 0 && sem_trywait(&sema_) == 0)
                return true;
            if (count < 0 && count_.compare_exchange_strong(count, count + 1, std::memory_order_relaxed))
                return false;
        }
    }

    alignas(64) std::atomic<Block*> front_block_{nullptr};  // consumer's block
    alignas(64) std::atomic<Block*> tail_block_{nullptr};   // producer's block
    size_t largest_ = 0;                                    // under producer_mutex_
    std::mutex producer_mutex_;
    alignas(64) std::atomic<int64_t> count_{0};
    sem_t sema_;
};

}  // namespace videosource
