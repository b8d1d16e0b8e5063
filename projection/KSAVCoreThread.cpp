#include "projection/KSAVCoreThread.h"

namespace KSAVCore {

Thread::~Thread()
{
    // A derived class has stopped already; this only catches a forgotten Stop
    // without calling into the (gone) derived part.
    m_running.store(false);
    ::Thread::Stop();
}

bool Thread::Start() { return ::Thread::Start(); }

void Thread::Stop()
{
    if (!m_running.exchange(false) && WorkerId() == std::thread::id())
        return;
    StopBlocking();
    ::Thread::Stop();
}

std::thread::id Thread::GetHandle() const { return WorkerId(); }

}  // namespace KSAVCore
