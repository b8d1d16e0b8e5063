/*
 * Turns a worker thread's fault into one log line; a fault other than kError is written as a
 * warning.
 */
#include "platform/log/WorkerFaultLog.h"

#include "platform/log/Logger.h"

namespace kslog {

void LogWorkerFault(ks::platform::WorkerFault fault, const char* method, const std::string& text)
{
    const int severity = fault == ks::platform::WorkerFault::kError ? kError : kWarning;
    LogMessage(__FILE__, __LINE__, method, severity).stream() << text;
}

}  // namespace kslog
