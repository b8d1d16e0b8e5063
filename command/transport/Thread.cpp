#include "command/transport/Thread.h"

#include "platform/log/WorkerFaultLog.h"

Thread::Thread() : WorkerThread(kslog::LogWorkerFault) {}

// Stopping is the platform base's: its destructor stops and joins the worker.
Thread::~Thread() = default;
