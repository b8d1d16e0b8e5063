// The version of the desktop system as the Windows-only capturers ask for it.
// This platform is no Windows: the version reads 0.0.0, so every version
// test fails and those capturers rank and behave as on a system without them.
#pragma once

#include <cstdint>

namespace videosource {

struct OsVersion {
    uint32_t major = 0;
    uint32_t minor = 0;
    uint32_t build = 0;
};

inline OsVersion ReadOsVersion() { return {}; }

// major.minor with service pack `servicePack` or later.
inline bool IsOsVersionAtLeast(uint32_t major, uint32_t minor, uint32_t servicePack)
{
    const OsVersion v = ReadOsVersion();
    (void)servicePack;  // no service packs here
    return v.major > major || (v.major == major && v.minor >= minor);
}

}  // namespace videosource
