// The glog logger as the fault report of a worker thread: warnings and errors
// of the worker-thread base become our severities 2 and 3.
#pragma once

#include <string>

#include "platform/thread/WorkerThread.h"

namespace kslog {

void LogWorkerFault(ks::platform::WorkerFault fault, const char* method, const std::string& text);

}  // namespace kslog
