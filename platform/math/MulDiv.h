// a * b / c over 64-bit values without the overflow of their 64-bit product:
// the product is taken at 128 bits, a compiler extension kept here.
#pragma once

#include <cstdint>

namespace ks::platform {

// The quotient rounded down; c must not be 0. A quotient above 64 bits is
// cut to its low 64 bits, so callers keep a * b / c in range (b <= c, say).
inline uint64_t MulDiv(uint64_t a, uint64_t b, uint64_t c)
{
    return static_cast<uint64_t>(static_cast<unsigned __int128>(a) * b / c);
}

}  // namespace ks::platform
