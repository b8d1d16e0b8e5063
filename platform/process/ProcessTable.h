// The running processes and their users as /proc shows them, and child
// programs started without a shell: what the upgrade service's process and
// user helpers need (the stand-in for the process snapshot, the token and
// account queries and CreateProcess).
//
// Stateless; any thread.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace ks::platform {

// The user that owns process `pid`; false (errno in *err) when there is none.
bool ProcessOwner(pid_t pid, uid_t* uid, int* err);
// The account name of `uid`; "" (errno in *err, ENOENT for an unknown id) on failure.
std::string AccountName(uid_t uid, int* err);
// The same of this process's effective user.
std::string AccountNameOfThisProcess(int* err);
// The processes whose program file name, without its folder, equals `name`
// in ASCII lower case. The program file is the target of /proc/<pid>/exe,
// else the kernel's short name of the process.
std::vector<pid_t> ProcessesNamed(const std::string& lowerName);

// Starts `path` with `argv` (argv[0] included) through posix_spawn: no shell,
// no inherited descriptors beyond 0 to 2 (ours are close-on-exec), the
// current environment. With `wait` the call returns when the child ended,
// its exit status in *status. False when it could not be started.
bool SpawnProgram(const std::string& path, const std::vector<std::string>& argv, bool wait, int* status = nullptr);

// Starts `path` as SpawnProgram does without waiting, and reaps the child
// on a detached thread when it ends, so that a long-lived caller keeps no
// zombie. False (errno set) when it could not be started.
bool SpawnDetachedProgram(const std::string& path, const std::vector<std::string>& argv);

}  // namespace ks::platform
