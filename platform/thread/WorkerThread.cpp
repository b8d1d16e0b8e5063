/*
 * Runs a derived class's loop on one thread that can be started, stopped and started again. Start
 * sets m_running and creates the thread; StopAndWake clears the flag, makes the call that ends the
 * loop's wait, and joins. Stop is the same without that call. When a loop ends on its own, its
 * thread object stays until the next Start or Stop joins it.
 */
#include "platform/thread/WorkerThread.h"

#include <chrono>

namespace ks::platform {

WorkerThread::WorkerThread(WorkerFaultReport report) : m_report(report) {}

WorkerThread::~WorkerThread()
{
    if (m_running.load())
        Report(WorkerFault::kWarning, "WorkerThread::~WorkerThread",
               "loop still running at destruction; the derived class should have stopped it");
    Stop();
}

bool WorkerThread::Start()
{
    std::lock_guard<std::mutex> lock(m_threadMutex);
    if (m_running.load())
        return false;
    // Set before the thread exists, since a loop that tests m_running first thing would otherwise
    // see false and end at once.
    m_running.exchange(true);
    if (m_worker) {
        // A loop that ended on its own leaves a joinable thread, and destroying a joinable
        // std::thread calls std::terminate.
        if (m_worker->joinable())
            m_worker->join();
        m_worker.reset();
        m_workerId = std::thread::id();
    }
    try {
        m_worker = std::make_unique<std::thread>([this] {
            m_workerId = std::this_thread::get_id();  // before the loop's first call-back can ask
            // An exception that left the thread function would call std::terminate.
            try {
                WorkingThread();
            } catch (const std::exception& e) {
                Report(WorkerFault::kError, "WorkerThread::Start",
                       std::string("loop ended by an exception: ") + e.what());
                m_running.exchange(false);
            } catch (...) {
                Report(WorkerFault::kError, "WorkerThread::Start", "loop ended by an unknown exception");
                m_running.exchange(false);
            }
        });
        m_workerId = m_worker->get_id();  // before Start returns
    } catch (const std::exception& e) {
        Report(WorkerFault::kError, "WorkerThread::Start", std::string("cannot create the thread: ") + e.what());
        m_running.exchange(false);
        return false;
    }
    return true;
}

bool WorkerThread::Stop() { return StopAndWake(nullptr); }

bool WorkerThread::StopAndWake(const std::function<void()>& wake)
{
    std::lock_guard<std::mutex> lock(m_threadMutex);
    if (!m_worker)
        return true;
    // A thread cannot join itself, so m_worker stays for a later Stop or Start to join.
    if (m_worker->get_id() == std::this_thread::get_id()) {
        Report(WorkerFault::kWarning, "WorkerThread::StopAndWake",
               "called from the loop itself; the loop ends after this cycle");
        m_running.exchange(false);
        return false;
    }
    const bool wasRunning = m_running.exchange(false);
    // Runs with m_threadMutex held, so it must not call Start, Stop or WorkerId, which lock the
    // same non-recursive mutex.
    if (wake)
        wake();
    if (m_worker->joinable())
        m_worker->join();
    m_worker.reset();
    m_workerId = std::thread::id();
    return wasRunning;
}

std::thread::id WorkerThread::WorkerId() const
{
    std::lock_guard<std::mutex> lock(m_threadMutex);
    return m_worker ? m_worker->get_id() : std::thread::id();
}

void WorkerThread::Report(WorkerFault fault, const char* method, const std::string& text) const
{
    if (m_report)
        m_report(fault, method, text);
}

void WorkerThread::Sleep(int milliseconds)
{
    if (milliseconds <= 0)
        return;
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

}  // namespace ks::platform
