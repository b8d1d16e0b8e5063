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

// The product version compiled in from the build's project version: four
// 16-bit parts, most significant first. False when the build gave none.
bool ProductVersionParts(uint16_t parts[4]);

}  // namespace ks::platform
