#include "platform/thread/WorkerThread.h"

#include <chrono>

#include "platform/log/Logger.h"

namespace ks::platform {

WorkerThread::WorkerThread() = default;

WorkerThread::~WorkerThread()
{
    if (m_running.load())
        KSLOG(2) << "loop still running at destruction; the derived class should have stopped it";
    Stop();
}

bool WorkerThread::Start()
{
    std::lock_guard<std::mutex> lock(m_threadMutex);
    if (m_running.load())
        return false;
    m_running.exchange(true);
    if (m_worker) {
        if (m_worker->joinable())
            m_worker->join();
        m_worker.reset();
    }
    try {
        m_worker = std::make_unique<std::thread>([this] {
            try {
                WorkingThread();
            } catch (const std::exception& e) {
                KSLOG(3) << "loop ended by an exception: " << e.what();
                m_running.exchange(false);
            } catch (...) {
                KSLOG(3) << "loop ended by an unknown exception";
                m_running.exchange(false);
            }
        });
    } catch (const std::exception& e) {
        KSLOG(3) << "cannot create the thread: " << e.what();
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
    if (m_worker->get_id() == std::this_thread::get_id()) {
        KSLOG(2) << "called from the loop itself; the loop ends after this cycle";
        m_running.exchange(false);
        return false;
    }
    const bool wasRunning = m_running.exchange(false);
    if (wake)
        wake();
    if (m_worker->joinable())
        m_worker->join();
    m_worker.reset();
    return wasRunning;
}

std::thread::id WorkerThread::WorkerId() const
{
    std::lock_guard<std::mutex> lock(m_threadMutex);
    return m_worker ? m_worker->get_id() : std::thread::id();
}

void WorkerThread::Sleep(int milliseconds)
{
    if (milliseconds <= 0)
        return;
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

}  // namespace ks::platform
