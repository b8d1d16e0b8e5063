#include "command/transport/Thread.h"

#include "platform/log/WorkerFaultLog.h"

Thread::Thread() : WorkerThread(kslog::LogWorkerFault) {}

// Nothing to stop here: a derived class whose loop touches its own members
// stops it in its own destructor; the base's destructor, which runs after the
// derived part is gone, only reports a loop still running.
Thread::~Thread() = default;
