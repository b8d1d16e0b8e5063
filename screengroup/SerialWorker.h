// One worker of its own that hands queued items, one at a time and in the
// order they came, to a function: for reports that arrive on a thread the
// handling must not block or join (a command connection's network thread, a
// video connection's own worker). Push from any thread. Stopping, which the
// destructor does, drops the items still queued; the one being handled is
// finished first. A handler that throws fails its own item only: that is
// logged and the next item is handled.
#pragma once

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <utility>

#include "platform/log/Logger.h"
#include "platform/log/WorkerFaultLog.h"
#include "platform/thread/WorkerThread.h"

namespace screengroup {

template <typename Item>
class SerialWorker : private ks::platform::WorkerThread {
public:
    explicit SerialWorker(std::function<void(const Item&)> handle)
        : WorkerThread(kslog::LogWorkerFault), m_handle(std::move(handle))
    {
        Start();
    }
    ~SerialWorker()
    {
        StopAndWake([this] {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_wake.notify_all();
        });
    }

    void Push(Item item)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_queue.push_back(std::move(item));
        }
        m_wake.notify_one();
    }

private:
    void WorkingThread() override
    {
        for (;;) {
            Item item;
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_wake.wait(lock, [this] { return !m_running || !m_queue.empty(); });
                if (!m_running)
                    return;
                item = std::move(m_queue.front());
                m_queue.pop_front();
            }
            // Caught here and not by the base: the base ends the loop, and
            // Push would go on filling a queue that nobody takes from.
            try {
                m_handle(item);
            } catch (const std::exception& e) {
                KSLOG(3) << "item not handled: " << e.what();
            } catch (...) {
                KSLOG(3) << "item not handled: unknown exception";
            }
        }
    }

    const std::function<void(const Item&)> m_handle;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Item> m_queue;  // under m_mutex
};

}  // namespace screengroup
