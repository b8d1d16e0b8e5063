// The programs a benchmark runs beside its measured path (the peer tool, a
// clip generator): started without a shell, searched in PATH, waited for.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "bench/support/CpuTime.h"

namespace ksbench {

// Files for the child's standard streams; nullptr keeps the benchmark's own.
// An output file is created or emptied.
struct Streams {
    const char* in = nullptr;
    const char* out = nullptr;
    const char* err = nullptr;
};

// Everything the child prints goes to the null device.
inline Streams Quiet() { return {nullptr, "/dev/null", "/dev/null"}; }

// Runs `argv` and waits for it: its exit code, -1 when it could not start or
// did not exit by itself. Its CPU time (user and system) goes to *cpu.
inline int RunProgram(const std::vector<std::string>& argv, const Streams& streams = {}, double* cpu = nullptr)
{
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (streams.in)
        posix_spawn_file_actions_addopen(&actions, 0, streams.in, O_RDONLY, 0);
    if (streams.out)
        posix_spawn_file_actions_addopen(&actions, 1, streams.out, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (streams.err)
        posix_spawn_file_actions_addopen(&actions, 2, streams.err, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return -1;
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid)
        return -1;
    if (cpu)
        *cpu = CpuSeconds(usage);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace ksbench
