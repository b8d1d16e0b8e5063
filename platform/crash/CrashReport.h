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

// Installs the handler for this process. `folder` must exist and be
// writable (no trailing "/"); at most 200 bytes are kept. False when the
// alternate stack or a handler could not be installed.
bool InstallCrashReporter(const std::string& folder);

// Puts back the handlers that were installed before InstallCrashReporter.
void RemoveCrashReporter();

}  // namespace ks::platform
