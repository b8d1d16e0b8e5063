// A bounded blocking queue between two stages of the audio pipeline: the
// pusher waits for a free place, the popper for an entry, and Unblock releases
// both for good (until Clear), so a stopping stage never hangs on a full or
// empty queue. A free place wins over the unblock for a push, an entry for a
// pop.
//
// Threads: any number of pushers and poppers (the queue locks itself).
#pragma once

#include <cstddef>
#include <utility>

#include "base/BoundedQueue.h"

template <typename T>  // T is a std::shared_ptr
class ITQAudioStreamListener {
public:
    explicit ITQAudioStreamListener(size_t capacity) : m_queue(capacity, Queue::WhenClosed::FillFreePlaces) {}
    virtual ~ITQAudioStreamListener() { Unblock(); }
    ITQAudioStreamListener(const ITQAudioStreamListener&) = delete;
    ITQAudioStreamListener& operator=(const ITQAudioStreamListener&) = delete;

    // Waits for a free place. False, with the entry dropped, for an empty
    // pointer or when unblocked first.
    virtual bool PushFrame(T entry) { return entry && m_queue.Push(std::move(entry)); }

    // Clears `out`, then waits for an entry. False when unblocked with
    // nothing waiting.
    virtual bool PopFrame(T& out)
    {
        out.reset();
        return m_queue.Pop(out);
    }

    // Empties the queue and resets the unblock event.
    virtual void Clear() { m_queue.Reset(); }

    // Every waiter returns now, and every later wait that finds nothing
    // returns at once.
    virtual void Unblock() { m_queue.Close(); }

    size_t Size() { return m_queue.Size(); }

private:
    using Queue = ks::BoundedQueue<T>;
    Queue m_queue;
};
