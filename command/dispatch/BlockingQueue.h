// A bounded first-in first-out queue between one producer thread and one
// consumer thread (the command server's network thread and the dispatch
// thread), guarded by m_mutex with its two conditions.
//
// Put waits while the queue holds its capacity (50): that wait is the
// back-pressure that slows the network thread down instead of dropping a
// command. Stop wakes every waiter: a waiting or later Put drops its item, a
// waiting or later Take returns a default item (an empty message).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <utility>

template <typename T>
class BlockingQueue {
public:
    static constexpr int kCapacity = 50;

    BlockingQueue() = default;
    BlockingQueue(const BlockingQueue&) = delete;
    BlockingQueue& operator=(const BlockingQueue&) = delete;

    void Put(const T& item) { Emplace(item); }
    void Put(T&& item) { Emplace(std::move(item)); }

    T Take()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_notEmpty.wait(lock, [this] { return m_stopped || !m_queue.empty(); });
        if (m_queue.empty())
            return T();
        T front = std::move(m_queue.front());
        m_queue.pop_front();
        m_notFull.notify_all();
        return front;
    }

    void Stop()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopped = true;
        m_queue.clear();
        m_notFull.notify_all();
        m_notEmpty.notify_all();
    }

    bool IsStopped() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_stopped;
    }

    std::size_t Size() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_queue.size();
    }

private:
    template <typename U>
    void Emplace(U&& item)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_notFull.wait(lock, [this] { return m_stopped || m_queue.size() < static_cast<std::size_t>(m_capacity); });
        if (m_stopped)
            return;
        m_queue.push_back(std::forward<U>(item));
        m_notEmpty.notify_all();
    }

    mutable std::mutex m_mutex;
    std::condition_variable m_notFull;
    std::condition_variable m_notEmpty;
    std::deque<T> m_queue;  // under m_mutex
    const int m_capacity = kCapacity;
    bool m_stopped = false;  // under m_mutex
};
