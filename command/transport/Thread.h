// The worker-thread base that Cmdhub exports to the servers and connections
// built on it: the platform's worker thread (its Start, Stop, StopAndWake and
// running flag, with their rules), plus the polling period of a select-driven
// server thread.
#pragma once

#include "cmdhub_export.h"
#include "platform/thread/WorkerThread.h"

class CMDHUB_EXPORT Thread : public ks::platform::WorkerThread {
protected:
    Thread();
    ~Thread();

    // The polling period of a server thread, in milliseconds.
    static const int DURATION = 25;
};
