/*
 * Thin wrappers over setpriority and _exit, which skips the C++ runtime's cleanup.
 */
#include "platform/process/Process.h"

#include <sys/resource.h>
#include <unistd.h>

namespace ks::platform {

bool RaiseProcessPriority()
{
    return ::setpriority(PRIO_PROCESS, 0, -5) == 0;
}

void EndThisProcess(int code)
{
    ::_exit(code);
}

}  // namespace ks::platform
