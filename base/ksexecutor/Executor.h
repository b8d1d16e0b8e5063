// Named tasks run one at a time on the executor's work thread: the thread
// that constructed it, which drives it with Run or PollOne. A monitor thread
// of its own warns once about every run that is still unfinished
// `threshold` after it started ("Task from [name] is not complete in N ms").
//
// Threads: Post, Exec, Delay, Tick, Stop and GetWorkThreadId from any thread;
// Run and PollOne only on the work thread; the destructor on any thread
// (from another one it waits until the work thread has let go of it, or
// until the loop is stopped or no longer driven).
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "footing_export.h"

namespace ks::v1 {

class FOOTING_EXPORT Executor {
public:
    Executor();
    explicit Executor(std::chrono::milliseconds threshold);
    ~Executor();
    Executor(const Executor&) = delete;
    Executor& operator=(const Executor&) = delete;

    // The executor whose work thread is the calling thread; null elsewhere.
    static Executor* Current();

    // Queues the task; returns at once, also on the work thread.
    void Post(const std::string& name, std::function<void()> function);
    // Runs the task on the work thread and returns when it has finished; the
    // task's exception reaches the caller. On the work thread the task runs
    // at once, nested in the current one. From another thread it throws
    // std::runtime_error at once when the loop is stopped, the executor is
    // being destroyed or its work thread has ended, and a waiting call is
    // released the same way when that happens meanwhile.
    void Exec(const std::string& name, std::function<void()> function);
    // Runs the task once on the work thread after `delay` (never inside the call).
    void Delay(const std::string& name, std::chrono::milliseconds delay, std::function<void()> function);
    // Runs the task on a later turn of the loop, then again `period` after
    // the end of every run that returned true.
    void Tick(const std::string& name, std::chrono::milliseconds period, std::function<bool()> function);

    // Runs the loop until Stop; an exception of a posted, delayed or repeated
    // task leaves it (the other tasks stay queued).
    void Run();
    // Runs at most one ready task without waiting; true when one ran.
    bool PollOne();
    // Stops the loop for good: a Run in progress returns, later ones return at once.
    void Stop();

    std::thread::id GetWorkThreadId() const;

private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace ks::v1
