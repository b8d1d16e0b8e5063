/*
 * Limits what glibc's malloc holds on to and reads the resident size from /proc.
 */
#include "platform/sys/Memory.h"

#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace ks::platform {

void BoundAllocatorArenas()
{
    // mallopt would override the environment's value.
    if (std::getenv("MALLOC_ARENA_MAX"))
        return;
    mallopt(M_ARENA_MAX, kMallocArenaMax);
}

void ReturnFreeMemory()
{
    malloc_trim(0);
}

size_t ResidentBytes()
{
    std::FILE* file = std::fopen("/proc/self/statm", "r");
    if (!file)
        return 0;
    unsigned long size = 0;
    unsigned long resident = 0;
    // statm counts in pages, the second field being the resident ones: 2560 pages of 4096 bytes
    // are 10485760 bytes.
    const int read = std::fscanf(file, "%lu %lu", &size, &resident);
    std::fclose(file);
    if (read != 2)
        return 0;
    const long page = sysconf(_SC_PAGESIZE);
    return page > 0 ? size_t(resident) * size_t(page) : 0;
}

}  // namespace ks::platform
