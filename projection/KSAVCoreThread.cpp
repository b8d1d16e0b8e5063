#include "projection/KSAVCoreThread.h"

#include "platform/log/WorkerFaultLog.h"

namespace KSAVCore {

Thread::Thread() : WorkerThread(kslog::LogWorkerFault) {}

Thread::~Thread()
{
    // A derived class has stopped already; this only catches a forgotten Stop
    // without calling into the (gone) derived part.
    m_running.store(false);
    WorkerThread::Stop();
}

bool Thread::Start() { return WorkerThread::Start(); }

// Without a worker there is nothing to release or join.
void Thread::Stop() { StopAndWake([this] { StopBlocking(); }); }

std::thread::id Thread::GetHandle() const { return WorkerId(); }

}  // namespace KSAVCore
