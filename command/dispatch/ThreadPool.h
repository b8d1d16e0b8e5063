// A fixed set of worker threads running queued tasks in order of queuing.
//
// The task backlog is bounded: enqueue waits while `maxBacklog` tasks wait for
// a worker, so a call-back that blocks holds up the dispatch thread, which in
// turn fills the dispatcher's queue and slows the network thread, instead of
// letting the backlog grow without limit. m_mutex guards the tasks and the
// stop flag; m_taskReady wakes workers, m_roomFree wakes a waiting enqueue.
// Destruction finishes the queued tasks, then joins the workers.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <queue>
#include <stdexcept>
#include <thread>
#include <type_traits>
#include <vector>

class ThreadPool {
public:
    static constexpr std::size_t kDefaultBacklog = 256;

    explicit ThreadPool(std::size_t workers, std::size_t maxBacklog = kDefaultBacklog)
        : m_maxBacklog(maxBacklog == 0 ? 1 : maxBacklog)
    {
        for (std::size_t i = 0; i < workers; ++i)
            m_workers.emplace_back([this] { WorkerLoop(); });
    }

    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    ~ThreadPool()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        m_taskReady.notify_all();
        m_roomFree.notify_all();
        for (auto& worker : m_workers)
            if (worker.joinable())
                worker.join();
    }

    // Queues one call; its result (or its exception) goes to the future.
    // Throws std::runtime_error("enqueue on stopped ThreadPool") once stopped.
    template <class F, class... Args>
    auto enqueue(F&& f, Args&&... args) -> std::future<std::invoke_result_t<F, Args...>>
    {
        using R = std::invoke_result_t<F, Args...>;
        auto task = std::make_shared<std::packaged_task<R()>>(
            std::bind(std::forward<F>(f), std::forward<Args>(args)...));
        std::future<R> result = task->get_future();
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_roomFree.wait(lock, [this] { return m_stop || m_tasks.size() < m_maxBacklog; });
            if (m_stop)
                throw std::runtime_error("enqueue on stopped ThreadPool");
            m_tasks.emplace([task] { (*task)(); });
        }
        m_taskReady.notify_one();
        return result;
    }

    std::size_t Backlog() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_tasks.size();
    }

private:
    void WorkerLoop()
    {
        for (;;) {
            std::function<void()> task;
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_taskReady.wait(lock, [this] { return m_stop || !m_tasks.empty(); });
                if (m_stop && m_tasks.empty())
                    return;
                task = std::move(m_tasks.front());
                m_tasks.pop();
            }
            m_roomFree.notify_one();
            // A packaged task stores its call's exception in the future; this
            // guard only keeps a worker alive should anything else throw.
            try {
                task();
            } catch (...) {
            }
        }
    }

    const std::size_t m_maxBacklog;
    std::vector<std::thread> m_workers;
    std::queue<std::function<void()>> m_tasks;  // under m_mutex
    mutable std::mutex m_mutex;
    std::condition_variable m_taskReady;
    std::condition_variable m_roomFree;
    bool m_stop = false;  // under m_mutex
};
