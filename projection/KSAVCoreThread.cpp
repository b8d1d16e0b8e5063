#include "projection/KSAVCoreThread.h"

#include <chrono>

namespace KSAVCore {

Thread::~Thread()
{
    // A derived class has stopped already; this only catches a forgotten Stop
    // without calling into the (gone) derived part.
    m_running.store(false);
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_thread.joinable())
        m_thread.join();
}

bool Thread::Start()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_running.load())
        return false;
    if (m_thread.joinable())
        m_thread.join();
    m_running.store(true);
    m_thread = std::thread([this] { WorkingFunc(); });
    return true;
}

void Thread::Stop()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_running.exchange(false) && !m_thread.joinable())
        return;
    StopBlocking();
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id())
        m_thread.join();
}

std::thread::id Thread::GetHandle() const { return m_thread.get_id(); }

void Thread::Sleep(int milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }

}  // namespace KSAVCore
