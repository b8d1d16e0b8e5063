// A bounded blocking queue between two stages of the audio pipeline: the
// pusher waits for a free place, the popper for an entry, and Unblock releases
// both for good (until Clear), so a stopping stage never hangs on a full or
// empty queue.
//
// Threads: any number of pushers and poppers; `m_mutex` guards the list and
// the unblocked flag, the two condition variables stand for the free places
// and the waiting entries.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <list>
#include <mutex>

template <typename T>  // T is a std::shared_ptr
class ITQAudioStreamListener {
public:
    explicit ITQAudioStreamListener(size_t capacity) : m_capacity(capacity ? capacity : 1) {}
    virtual ~ITQAudioStreamListener() { Unblock(); }
    ITQAudioStreamListener(const ITQAudioStreamListener&) = delete;
    ITQAudioStreamListener& operator=(const ITQAudioStreamListener&) = delete;

    // Waits for a free place; a free place wins over the unblock event. False,
    // with the entry dropped, for an empty pointer or when unblocked first.
    virtual bool PushFrame(T entry)
    {
        if (!entry)
            return false;
        std::unique_lock<std::mutex> lock(m_mutex);
        m_hasPlace.wait(lock, [this] { return m_list.size() < m_capacity || m_unblocked; });
        if (m_list.size() >= m_capacity)
            return false;
        m_list.push_back(std::move(entry));
        m_hasEntry.notify_one();
        return true;
    }

    // Clears `out`, then waits for an entry; an entry wins over the unblock
    // event. False when unblocked with nothing waiting.
    virtual bool PopFrame(T& out)
    {
        out.reset();
        std::unique_lock<std::mutex> lock(m_mutex);
        m_hasEntry.wait(lock, [this] { return !m_list.empty() || m_unblocked; });
        if (m_list.empty())
            return false;
        out = std::move(m_list.front());
        m_list.pop_front();
        m_hasPlace.notify_one();
        return true;
    }

    // Empties the queue and resets the unblock event.
    virtual void Clear()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_list.clear();
        m_unblocked = false;
        m_hasPlace.notify_all();
    }

    // Every waiter returns now, and every later wait that finds nothing
    // returns at once.
    virtual void Unblock()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_unblocked = true;
        m_hasPlace.notify_all();
        m_hasEntry.notify_all();
    }

    size_t Size()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_list.size();
    }

private:
    const size_t m_capacity;
    std::mutex m_mutex;
    std::condition_variable m_hasPlace;
    std::condition_variable m_hasEntry;
    std::list<T> m_list;      // under m_mutex
    bool m_unblocked = false; // under m_mutex
};
