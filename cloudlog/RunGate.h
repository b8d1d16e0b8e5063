// The pause points of an upload run. The worker thread installs its gate for
// the length of a run; the zip writer (between files) and the HTTP client (in
// its transfer progress call-back) pass through it. A paused run waits there,
// holding no lock of the allocator, curl or the file system; a stopped run
// gets false and gives up the step it is in.
#pragma once

namespace cloudlog {

class RunGate {
public:
    virtual ~RunGate() = default;
    // Blocks while the run is paused; false once the run is to stop.
    virtual bool Pass() = 0;
};

// The calling thread's gate; none on threads that are not upload workers.
RunGate* CurrentRunGate();

// Installs `gate` on the calling thread for the scope's life.
class ScopedRunGate {
public:
    explicit ScopedRunGate(RunGate* gate);
    ~ScopedRunGate();
    ScopedRunGate(const ScopedRunGate&) = delete;
    ScopedRunGate& operator=(const ScopedRunGate&) = delete;

private:
    RunGate* m_previous;
};

// Passes the calling thread's gate; true on threads without one.
bool PassRunGate();

}  // namespace cloudlog
