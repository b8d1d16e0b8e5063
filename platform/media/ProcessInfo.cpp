/*
 * Answers questions about processes from the /proc file system, read afresh on each call; what
 * cannot be read yields an empty string or false.
 */
#include "platform/media/ProcessInfo.h"

#include <dirent.h>
#include <unistd.h>

#include <climits>
#include <fstream>

namespace ks::platform {

namespace {

std::string LinkTarget(const std::string& link)
{
    char buffer[PATH_MAX];
    const ssize_t n = readlink(link.c_str(), buffer, sizeof(buffer) - 1);
    if (n <= 0)
        return {};
    // readlink writes no terminating zero, so the length comes from its result.
    return std::string(buffer, static_cast<size_t>(n));
}

}  // namespace

std::string ExecutablePath() { return LinkTarget("/proc/self/exe"); }

std::string ExecutablePathOf(int pid)
{
    if (pid == 0)
        return {};
    return LinkTarget("/proc/" + std::to_string(pid) + "/exe");
}

int ProcessId()
{
    return static_cast<int>(getpid());
}

bool ProcessWithShortNameRuns(const std::string& name)
{
    DIR* proc = opendir("/proc");
    if (!proc)
        return false;
    bool found = false;
    while (dirent* entry = readdir(proc)) {
        // Process directories are named by number, so entries such as self are passed over.
        if (entry->d_name[0] < '1' || entry->d_name[0] > '9')
            continue;
        std::ifstream comm(std::string("/proc/") + entry->d_name + "/comm");
        std::string line;
        // A process that ends during the scan makes the read fail and is skipped.
        if (std::getline(comm, line) && line == name) {
            found = true;
            break;
        }
    }
    closedir(proc);
    return found;
}

}  // namespace ks::platform
