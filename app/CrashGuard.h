// Lives on main's stack for the whole run: installs the crash report (a text
// report of the signal and the backtrace, written from the signal handler
// into the program's folder, or the log folder when that one cannot be
// written) and raises the process priority. The destructor puts the previous
// handlers back.
#pragma once

#include <string>

class CrashGuard {
public:
    CrashGuard();
    ~CrashGuard();
    CrashGuard(const CrashGuard&) = delete;
    CrashGuard& operator=(const CrashGuard&) = delete;

    // Where the report of a crash goes; empty when none could be installed.
    const std::string& ReportFolder() const { return m_folder; }

private:
    std::string m_folder;
};
