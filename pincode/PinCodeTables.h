// The fixed tables of the pin code: every encoder, decoder and test uses these.
//
// A code of the 10/8 range (mode 0) or the 172.16/12 range (mode 1) is a 30-bit
// value printed as six base-32 digits (0-9, A-V); a code of 192.168/16 (mode 2)
// is six decimal digits. The variation entry taken for each code makes
// consecutive codes of one address differ; the decoder reads it back from the
// code itself, so these values may change between versions without breaking
// senders, but not the command-port list or the display letters, which senders
// and older receivers share.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pincode {

// The command ports in the order the command server tries them; a code carries
// the index, the web service the text.
inline constexpr const char* kCommandPorts[4] = {"7385", "29736", "2067", "39458"};
inline constexpr unsigned kCommandPortCount = 4;

// Mode 0 (10/8): 2-bit values. Each value appears once and neighbours (also
// the last and the first) differ, so every refresh changes the code.
inline constexpr uint8_t kVariation10[4] = {2, 0, 3, 1};

// Mode 1 (172.16/12): 4-bit values, a permutation of 0 to 15 with neighbours
// differing in at least two bits, so the masked octets change visibly.
inline constexpr uint8_t kVariation172[16] = {0x5, 0xA, 0x3, 0xC, 0x9, 0x6, 0xF, 0x0,
                                              0x7, 0xE, 0x1, 0xB, 0x4, 0xD, 0x2, 0x8};

// Mode 2 (192.168/16): 2-bit values. The code is
//   ((v << 2) | port index) * 65536 + octet 4 * 256 + octet 3
// printed with six digits. v = 3 with port index 3 reaches 15 * 65536 + 65535
// = 1048575, which needs seven digits, so 3 is never used here: the largest
// value is 11 * 65536 + 65535 = 786431.
inline constexpr uint8_t kVariation192[3] = {1, 2, 0};
inline constexpr unsigned kMode2Largest = 999999;

// After printing, four characters that are easily mistaken for others are shown
// as the four letters that base-32 does not use; the decoder maps them back
// (upper case only). O looks like 0, I and L like 1, U like V.
struct DisplaySwap {
    char printed;  // base-32 digit as printed
    char shown;    // letter shown instead
};
inline constexpr DisplaySwap kDisplaySwaps[4] = {{'O', 'W'}, {'I', 'X'}, {'L', 'Y'}, {'U', 'Z'}};

// Every code is this many characters; the output buffers hold one more for NUL.
inline constexpr std::size_t kCodeLength = 6;

}  // namespace pincode
