// A bounded first-in first-out queue between one producer thread and one
// consumer thread (the command server's network thread and the dispatch
// thread).
//
// Put waits while the queue holds its capacity (50): that wait is the
// back-pressure that slows the network thread down instead of dropping a
// command. Stop wakes every waiter: a waiting or later Put drops its item, a
// waiting or later Take returns a default item (an empty message).
#pragma once

#include <cstddef>
#include <utility>

#include "base/BoundedQueue.h"

template <typename T>
class BlockingQueue {
public:
    static constexpr int kCapacity = 50;

    BlockingQueue() = default;
    BlockingQueue(const BlockingQueue&) = delete;
    BlockingQueue& operator=(const BlockingQueue&) = delete;

    void Put(const T& item) { m_queue.Push(item); }
    void Put(T&& item) { m_queue.Push(std::move(item)); }

    T Take()
    {
        T front;
        if (!m_queue.Pop(front))
            return T();
        return front;
    }

    void Stop() { m_queue.CloseDiscarding(); }
    bool IsStopped() const { return m_queue.IsClosed(); }
    std::size_t Size() const { return m_queue.Size(); }

private:
    ks::BoundedQueue<T> m_queue{kCapacity, ks::BoundedQueue<T>::WhenClosed::DropPushes};
};
