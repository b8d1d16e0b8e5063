// Base of the audio pipeline's two worker threads (decoder and player).
//
// Start and Stop come from the owner's thread (the audio controller's owner,
// the GUI thread); WorkingFunc runs on the worker and polls Working(). A
// derived class stops in its own destructor, before its members go.
#pragma once

#include <atomic>
#include <mutex>
#include <thread>

namespace KSAVCore {

class Thread {
public:
    Thread() = default;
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

    bool Working() const { return m_running.load(); }
    void StopWorking() { m_running.store(false); }
    static void Sleep(int milliseconds);

protected:
    virtual void WorkingFunc() = 0;

private:
    std::atomic<bool> m_running{false};
    std::mutex m_mutex;  // serialises Start and Stop
    std::thread m_thread;  // under m_mutex
};

}  // namespace KSAVCore
