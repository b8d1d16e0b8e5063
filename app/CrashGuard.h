// Lives on main's stack for the whole run: installs the crash report (a text
// report of the signal and the backtrace, written from the signal handler
// into the program's folder, or the log folder when that one cannot be
// written) and raises the process priority. The destructor puts the previous
// handlers back.
#pragma once

#include <string>

#include "platform/crash/CrashReport.h"

class CrashGuard {
public:
    CrashGuard();
    ~CrashGuard();
    CrashGuard(const CrashGuard&) = delete;
    CrashGuard& operator=(const CrashGuard&) = delete;

    // Where the report of a crash goes; empty when none could be installed.
    const std::string& ReportFolder() const { return m_folder; }

    // The process's crash filter: writes the report of the crash and returns
    // 0, so the signal then ends the process. Runs in the signal handler of
    // the first crash, in the thread that crashed (async-signal-safe only).
    static int OnUnhandledException(const ks::platform::CrashEvent& event);

private:
    std::string m_folder;
};
