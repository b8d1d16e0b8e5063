// The process's heap as the code above needs it kept in bounds.
#pragma once

#include <cstddef>

namespace ks::platform {

// Caps the allocator's per-thread arenas (glibc makes one for each thread
// that allocates while others do, up to 8 per core, and keeps what they
// grew). Every projection starts its own threads, so without a cap each
// sender that came and went leaves its arenas' memory behind. Call once at
// program start, before other threads exist. MALLOC_ARENA_MAX in the
// environment, when set, wins.
void BoundAllocatorArenas();
constexpr int kMallocArenaMax = 2;

// Hands the heap's free pages back to the system (after a projection ends).
void ReturnFreeMemory();

// Resident set size of this process in bytes; 0 when unknown.
size_t ResidentBytes();

}  // namespace ks::platform
