// A fixed set of worker threads running queued tasks in order of queuing.
//
// The task backlog is bounded: enqueue waits while `maxBacklog` tasks wait for
// a worker, so a call-back that blocks holds up the dispatch thread, which in
// turn fills the dispatcher's queue and slows the network thread, instead of
// letting the backlog grow without limit. The task queue locks itself; it is
// closed by destruction, which finishes the queued tasks, then joins the
// workers.
#pragma once

#include <cstddef>
#include <functional>
#include <future>
#include <memory>
#include <stdexcept>
#include <thread>
#include <type_traits>
#include <vector>

#include "base/BoundedQueue.h"

class ThreadPool {
public:
    static constexpr std::size_t kDefaultBacklog = 256;

    explicit ThreadPool(std::size_t workers, std::size_t maxBacklog = kDefaultBacklog)
        : m_tasks(maxBacklog, Tasks::WhenClosed::DropPushes)
    {
        for (std::size_t i = 0; i < workers; ++i)
            m_workers.emplace_back([this] { WorkerLoop(); });
    }

    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    ~ThreadPool()
    {
        m_tasks.Close();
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
        if (!m_tasks.Push([task] { (*task)(); }))
            throw std::runtime_error("enqueue on stopped ThreadPool");
        return result;
    }

    std::size_t Backlog() const { return m_tasks.Size(); }

private:
    void WorkerLoop()
    {
        std::function<void()> task;
        while (m_tasks.Pop(task)) {
            // A packaged task stores its call's exception in the future; this
            // guard only keeps a worker alive should anything else throw.
            try {
                task();
            } catch (...) {
            }
            task = nullptr;  // what the task holds goes now, not with the next one
        }
    }

    using Tasks = ks::BoundedQueue<std::function<void()>>;
    Tasks m_tasks;  // declared before the workers, which use it
    std::vector<std::thread> m_workers;
};
