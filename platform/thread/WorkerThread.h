// Base of every worker thread of ours: runs one virtual loop on a thread of
// its own, a socket server's polling loop, an io loop or a worker that waits
// for work.
//
// Start and Stop are serialised by m_threadMutex; the loop reads m_running at
// the top of every cycle without that mutex. Stop waits for the loop to see
// the cleared flag (at most one cycle plus that cycle's work). A loop that
// waits on a condition (or runs an event loop) instead is stopped by
// StopAndWake, which ends that wait at once.
//
// Shutdown: a derived class whose loop touches its own members must call Stop
// in its own destructor. The base destructor stops too, but by then the
// derived part is already gone; it reports finding the loop still running.
//
// Faults (a thread that cannot be created, a loop ended by an exception, a
// Stop from the loop itself, a loop still running at destruction) go to the
// report the derived class passes in, so that each library writes them
// through its own logger: the base itself logs through nothing and links no
// logger (the capture and video sink libraries keep theirs apart from glog).
//
// It is a small static library of its own, built into each library and
// program that uses it, hidden: a library that derives an exported class from
// it (Cmdhub's Thread) keeps its copy to itself, so whoever calls Start or
// Stop on such a class links the thread library too.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace ks::platform {

enum class WorkerFault : int { kWarning, kError };

// Writes one fault of a worker: `method` is the base's "Class::Method" that
// found it. Called on the worker or the owner's thread; it must not throw.
using WorkerFaultReport = void (*)(WorkerFault fault, const char* method, const std::string& text);

class WorkerThread {
public:
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;

    // False when the loop is already running; otherwise starts it on a new
    // thread (joining a worker whose loop ended on its own first). False too
    // when no thread can be created (reported).
    bool Start();
    // True when no worker exists or it was stopped and joined; false when the
    // flag was already cleared (the finished worker is joined all the same,
    // so no joinable thread is ever left to a destructor) or when called from
    // the worker itself (the flag is cleared and the loop ends on its own).
    bool Stop();
    bool IsRunning() const { return m_running.load(); }
    // The worker's id; the default id while there is no worker.
    std::thread::id WorkerId() const;
    // Whether the caller is the worker. Takes no lock, so a loop may ask (from
    // a call-back it runs) while the owner's Stop holds the thread mutex and
    // waits for it.
    bool OnWorker() const { return m_workerId.load() == std::this_thread::get_id(); }

    static void Sleep(int milliseconds);

protected:
    explicit WorkerThread(WorkerFaultReport report);
    ~WorkerThread();

    // The loop; runs on the worker thread while m_running is set.
    virtual void WorkingThread() = 0;

    // Stop for a loop that waits for work instead of polling: `wake` runs
    // once m_running is cleared, before the join (not when called from the
    // worker itself), and ends that wait. A loop that waits on a condition
    // variable takes that variable's mutex in `wake` before it notifies, so
    // the cleared flag cannot fall between its check and its wait.
    bool StopAndWake(const std::function<void()>& wake);

    std::atomic<bool> m_running{false};

private:
    void Report(WorkerFault fault, const char* method, const std::string& text) const;

    const WorkerFaultReport m_report;
    mutable std::mutex m_threadMutex;
    std::unique_ptr<std::thread> m_worker;  // under m_threadMutex
    std::atomic<std::thread::id> m_workerId{};  // m_worker's id while it exists
};

}  // namespace ks::platform
