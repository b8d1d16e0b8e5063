// Facts about the running process that logging needs.
#pragma once

#include <string>

namespace ks::platform {

// Full path of the running executable (/proc/self/exe); empty when unreadable.
std::string ExecutablePath();
// The same of process `pid` (/proc/<pid>/exe): empty for 0, for a process
// that is gone and for one of another user.
std::string ExecutablePathOf(int pid);

int ProcessId();

// Whether a process whose kernel short name (/proc/<pid>/comm: the program
// file's name cut to 15 characters) is `name` runs now.
bool ProcessWithShortNameRuns(const std::string& name);

}  // namespace ks::platform
