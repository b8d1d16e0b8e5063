// A periodic timer with its own I/O service and thread: the call-back runs on
// the timer's thread once per period, each period measured from the moment
// the previous expiry was handled (the timer is re-armed before the call-back
// runs, so a slow call-back does not shorten the next period).
//
// Threads: Start, Stop and the destructor are called from one controlling
// thread; Stop may also be called from inside the call-back, where it does not
// wait for its own thread. A stopped timer can be started again (a new thread
// each time). The destructor must not run on the timer's thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "corelet_export.h"

namespace TQUtils {

class CORELET_EXPORT TQTimer {
public:
    TQTimer(std::chrono::duration<int64_t, std::milli> period, std::function<void()> callback);
    ~TQTimer();
    TQTimer(const TQTimer&) = delete;
    TQTimer& operator=(const TQTimer&) = delete;

    // False when the timer runs already (nothing changes then); otherwise arms
    // it for one period from now and starts its thread.
    bool Start();
    // Cancels the pending wait; waits for the timer's thread unless called on it.
    void Stop();

    // Whether the timer is armed (Start without Stop since), and its period.
    bool IsRunning() const;
    std::chrono::duration<int64_t, std::milli> Period() const;

private:
    struct Impl;
    void Run();
    void Recyle(bool cancelled);

    std::unique_ptr<Impl> m_impl;
};

}  // namespace TQUtils
