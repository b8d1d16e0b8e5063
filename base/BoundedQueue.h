// The one bounded blocking queue between two stages of the system: a pusher
// waits for a free place, a popper for an entry, and Close releases both for
// good (until Reset), so a stopping stage never hangs on a full or empty
// queue. Header only: any library may hold one without linking Footing.
//
// What a push meets once the queue is closed is the queue's choice, made at
// construction: `DropPushes` refuses every later push (the command queue and
// the dispatch pool, whose stop means "no more work"), `FillFreePlaces` still
// takes an entry while a place is free (the audio pipeline, whose unblock
// only releases the waiters). A pop always prefers an entry to the close, so
// what was queued before a Close can still be drained.
//
// Threads: any number of pushers and poppers; `m_mutex` guards the entries
// and the closed flag; `m_hasPlace` wakes a waiting push, `m_hasEntry` a
// waiting pop.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <utility>

namespace ks {

template <typename T>
class BoundedQueue {
public:
    enum class WhenClosed { DropPushes, FillFreePlaces };

    // A capacity of 0 counts as 1: a queue without a place would block for ever.
    explicit BoundedQueue(std::size_t capacity, WhenClosed whenClosed = WhenClosed::DropPushes)
        : m_capacity(capacity ? capacity : 1), m_whenClosed(whenClosed)
    {
    }
    BoundedQueue(const BoundedQueue&) = delete;
    BoundedQueue& operator=(const BoundedQueue&) = delete;

    // Waits for a free place or the close. False, with the entry dropped,
    // when it was not queued.
    template <typename U>
    bool Push(U&& entry)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_hasPlace.wait(lock, [this] { return m_closed || m_entries.size() < m_capacity; });
        const bool hasPlace = m_entries.size() < m_capacity;
        if (!hasPlace || (m_closed && m_whenClosed == WhenClosed::DropPushes))
            return false;
        m_entries.push_back(std::forward<U>(entry));
        m_hasEntry.notify_one();
        return true;
    }

    // Waits for an entry or the close; false when closed with nothing left.
    bool Pop(T& out)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_hasEntry.wait(lock, [this] { return m_closed || !m_entries.empty(); });
        if (m_entries.empty())
            return false;
        out = std::move(m_entries.front());
        m_entries.pop_front();
        m_hasPlace.notify_one();
        return true;
    }

    // Every waiter returns now; every later wait that finds nothing returns
    // at once.
    void Close() { CloseWith(false); }
    // The same, and the queued entries go in that step, so no pop sees them.
    void CloseDiscarding() { CloseWith(true); }

    // Empties the queue and opens it again.
    void Reset()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_entries.clear();
        m_closed = false;
        m_hasPlace.notify_all();
    }

    bool IsClosed() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_closed;
    }

    std::size_t Size() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_entries.size();
    }

    std::size_t Capacity() const { return m_capacity; }

private:
    void CloseWith(bool discard)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_closed = true;
        if (discard)
            m_entries.clear();
        m_hasPlace.notify_all();
        m_hasEntry.notify_all();
    }

    const std::size_t m_capacity;
    const WhenClosed m_whenClosed;
    mutable std::mutex m_mutex;
    std::condition_variable m_hasPlace;
    std::condition_variable m_hasEntry;
    std::deque<T> m_entries;  // under m_mutex
    bool m_closed = false;    // under m_mutex
};

}  // namespace ks
