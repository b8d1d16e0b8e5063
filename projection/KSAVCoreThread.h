// Base of the audio pipeline's two worker threads (decoder and player): the
// platform's worker base with the audio pipeline's names and a StopBlocking
// step that releases whatever the worker waits on before the join. Faults of
// the worker go to the program's log.
//
// Start and Stop come from the owner's thread (the audio controller's owner,
// the GUI thread); WorkingFunc runs on the worker and polls Working(). A
// derived class stops in its own destructor, before its members go.
#pragma once

#include <thread>

#include "platform/thread/WorkerThread.h"

namespace KSAVCore {

class Thread : private ks::platform::WorkerThread {
public:
    Thread();
    virtual ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // Starts WorkingFunc on a new thread; false when it runs already.
    virtual bool Start();
    // Clears the running flag, StopBlocking, joins. A second call does nothing.
    virtual void Stop();
    // Releases whatever the worker may be waiting on.
    virtual void StopBlocking() {}
    virtual std::thread::id GetHandle() const;

    bool Working() const { return IsRunning(); }
    void StopWorking() { m_running.store(false); }
    static void Sleep(int milliseconds) { WorkerThread::Sleep(milliseconds); }

protected:
    virtual void WorkingFunc() = 0;

private:
    void WorkingThread() final { WorkingFunc(); }
};

}  // namespace KSAVCore
