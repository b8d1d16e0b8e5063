#include "platform/media/ProcessInfo.h"

#include <climits>
#include <unistd.h>

namespace ks::platform {

std::string ExecutablePath()
{
    char buffer[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
    if (n <= 0)
        return {};
    return std::string(buffer, static_cast<size_t>(n));
}

int ProcessId()
{
    return static_cast<int>(getpid());
}

}  // namespace ks::platform
