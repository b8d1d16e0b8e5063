// The crash report of a program: on a fatal signal (SIGSEGV, SIGBUS, SIGFPE,
// SIGILL, SIGABRT) a handler on its own alternate stack writes a text report
// (the signal, the faulting address and a backtrace) into
// "<folder>/YYYY_MM_DD_hh_mm_ss_N.dmp" in local time, N counting up from 0
// while a file of that name exists, then restores the default action and
// raises the signal again so the process ends as it would have. Only one
// report per process: a second crash, in any thread, writes nothing.
//
// The handler uses async-signal-safe calls only; the folder, the time zone
// offset and the unwinder are prepared at installation.
#pragma once

#include <string>

namespace ks::platform {

// What a fatal signal tells the crash filter.
struct CrashEvent {
    int signal = 0;
    const void* address = nullptr;  // the faulting address, when the signal has one
};

// The process's crash filter: runs in the signal handler, on the alternate
// stack, for the first crash only (a second one waits for it); only
// async-signal-safe calls. Its result is not used: the signal then ends the
// process as it would have.
using CrashFilter = int (*)(const CrashEvent& event);

// Installs the handler for this process; it calls `filter`. `folder` must
// exist and be writable (no trailing "/"); at most 200 bytes are kept. False
// when the alternate stack or a handler could not be installed.
bool InstallCrashReporter(const std::string& folder, CrashFilter filter);

// Writes the text report of `event` into the installed folder and says where
// on standard error. Async-signal-safe; for the crash filter.
void WriteCrashReport(const CrashEvent& event);

// Puts back the handlers that were installed before InstallCrashReporter.
void RemoveCrashReporter();

}  // namespace ks::platform
