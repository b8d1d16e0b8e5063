// Process and machine facts that the code above asks of the system.
#pragma once

#include <cstdint>
#include <string>

namespace ks::platform {

// A globally unique identifier in the layout of the system's GUID record.
struct Guid {
    uint32_t Data1 = 0;
    uint16_t Data2 = 0;
    uint16_t Data3 = 0;
    uint8_t Data4[8] = {};
};

// 16 random bytes from getrandom (else /dev/urandom) as a version-4 GUID
// (RFC 4122 variant). False when no randomness could be had.
bool CreateGuid(Guid* out);

// The running kernel as uname tells it.
struct KernelFacts {
    std::string name;     // "Linux"
    std::string release;  // "6.1.0-18-amd64"
    std::string machine;  // "x86_64"
};
// False when the kernel cannot be asked.
bool ReadKernelFacts(KernelFacts* facts);

// The machine's physical memory and swap as sysinfo tells them, in bytes.
struct MemoryFacts {
    uint64_t totalBytes = 0;
    uint64_t freeBytes = 0;
    uint64_t swapBytes = 0;
    uint64_t freeSwapBytes = 0;
};
// False when the kernel cannot be asked.
bool ReadMemoryFacts(MemoryFacts* facts);

// The processor's brand text as CPUID gives it, trimmed; empty on a
// processor without one.
std::string CpuBrand();

// The machine's host name; empty when it cannot be read.
std::string HostName();

// The kernel's id of the calling thread (the process id on its first thread).
int CurrentThreadId();

// The full name of this process's real user, as the account's comment
// field (GECOS) gives it before its first comma, trimmed; the account name
// when that is empty; empty when the account is unknown.
std::string UserDisplayName();

// The product version compiled in from the build's project version: four
// 16-bit parts, most significant first. False when the build gave none.
bool ProductVersionParts(uint16_t parts[4]);

}  // namespace ks::platform
