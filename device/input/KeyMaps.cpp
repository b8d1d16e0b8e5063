// The key tables, indexed by HID keyboard usage (page 7).
#include "device/input/InputSimulator.h"

namespace ks::device {

namespace {

using Table = std::array<uint32_t, kKeyCodeCount>;

struct Entry {
    uint32_t usage;
    uint32_t value;
};

// A run of consecutive usages mapped onto consecutive values.
struct Run {
    uint32_t firstUsage;
    uint32_t lastUsage;
    uint32_t firstValue;
};

// Fills the table, then applies the runs, then the single entries, so an entry overrides a run
// that covers the same usage. Indexing is unchecked: every usage listed must stay below
// kKeyCodeCount.
Table Build(std::initializer_list<Run> runs, std::initializer_list<Entry> entries, uint32_t fill = 0)
{
    Table t;
    t.fill(fill);
    for (const Run& r : runs) {
        // lastUsage is included: {4, 29, 0x41} maps usage 4 to 0x41 (A) and usage 29 to 0x41 + 25
        // = 0x5A (Z).
        for (uint32_t u = r.firstUsage; u <= r.lastUsage; ++u)
            t[u] = r.firstValue + (u - r.firstUsage);
    }
    for (const Entry& e : entries)
        t[e.usage] = e.value;
    return t;
}

// HID puts the digit 0 after 9, so usages 30 to 38 form a run from 0x31 and usage 39 needs its own
// entry, 0x30. Some values occur twice, such as 0x0D for usages 40 and 88, so the table cannot be
// inverted to one usage per code.
const Table kVirtualKeys = Build(
    {{4, 29, 0x41}, {30, 38, 0x31}, {58, 69, 0x70}, {89, 97, 0x61}, {104, 115, 0x7C}},
    {{39, 0x30},  {40, 0x0D},  {41, 0x1B},  {42, 0x08},  {43, 0x09},  {44, 0x20},  {45, 0xBD},  {46, 0xBB},
     {47, 0xDB},  {48, 0xDD},  {49, 0xDC},  {51, 0xBA},  {52, 0xDE},  {53, 0xC0},  {54, 0xBC},  {55, 0xBE},
     {56, 0xBF},  {57, 0x14},  {70, 0x2A},  {71, 0x91},  {72, 0x13},  {73, 0x2D},  {74, 0x24},  {75, 0x21},
     {76, 0x2E},  {77, 0x23},  {78, 0x22},  {79, 0x27},  {80, 0x25},  {81, 0x28},  {82, 0x26},  {83, 0x90},
     {84, 0x6F},  {85, 0x6A},  {86, 0x6D},  {87, 0x6B},  {88, 0x0D},  {98, 0x60},  {99, 0x6E},  {100, 0xE2},
     {101, 0x5D}, {103, 0x92}, {116, 0x2B}, {117, 0x2F}, {118, 0x12}, {119, 0x29}, {124, 0xF2}, {126, 0xAA},
     {127, 0xAD}, {128, 0xAF}, {129, 0xAE}, {133, 0xBC}, {224, 0xA2}, {225, 0xA0}, {226, 0xA4}, {227, 0x5B},
     {228, 0xA3}, {229, 0xA1}, {230, 0xA5}, {231, 0x5C}, {232, 0xB3}, {233, 0xB2}, {234, 0xB1}, {235, 0xB0},
     {237, 0xAF}, {238, 0xAE}, {239, 0xAD}, {240, 0xAC}, {241, 0xA6}, {242, 0xA7}, {243, 0xA9}, {244, 0xAA},
     {250, 0xA8}, {251, 0xB7}});

// The high byte is the group and the low byte the position in it. Usages 30 to 38 give 0x501 to
// 0x509, and usage 39 follows with 0x50A. Left and right modifiers share a code: 224 and 228 both
// give 0x202.
const Table kGroupedKeys = Build(
    {{58, 69, 0x301}, {104, 115, 0x30D}, {30, 38, 0x501}, {4, 29, 0x601}, {89, 97, 0x702}},
    {{57, 1},      {83, 2},      {71, 3},      {41, 4},      {43, 5},      {42, 6},      {40, 7},
     {72, 8},      {70, 9},      {73, 10},     {76, 11},     {74, 12},     {77, 13},     {75, 14},
     {78, 15},     {80, 0x101},  {82, 0x102},  {79, 0x103},  {81, 0x104},  {225, 0x201}, {229, 0x201},
     {224, 0x202}, {228, 0x202}, {227, 0x203}, {231, 0x203}, {226, 0x204}, {230, 0x204}, {53, 0x401},
     {45, 0x40D},  {46, 0x40F},  {47, 0x411},  {48, 0x413},  {49, 0x415},  {51, 0x417},  {52, 0x419},
     {54, 0x41B},  {55, 0x41D},  {56, 0x41F},  {44, 0x421},  {39, 0x50A},  {98, 0x701},  {84, 0x70B},
     {85, 0x70C},  {86, 0x70D},  {87, 0x70E},  {88, 0x70F},  {99, 0x710}});

// GLFW: printable keys by their ASCII code, the others from 256 on.
const Table kGlfwKeys = Build(
    {{4, 29, 65}, {30, 38, 49}, {58, 69, 290}, {89, 97, 321}, {104, 115, 302}},
    {{0, 0xFFFFFFFFu}, {39, 48},   {40, 257},  {41, 256},  {42, 259},  {43, 258},  {44, 32},   {45, 45},
     {46, 61},         {47, 91},   {48, 93},   {49, 92},   {51, 59},   {52, 39},   {53, 96},   {54, 44},
     {55, 46},         {56, 47},   {57, 280},  {71, 281},  {72, 284},  {73, 260},  {74, 268},  {75, 266},
     {76, 261},        {77, 269},  {78, 267},  {79, 262},  {80, 263},  {81, 264},  {82, 265},  {83, 282},
     {84, 331},        {85, 332},  {86, 333},  {87, 334},  {88, 335},  {98, 320},  {99, 330},  {103, 336},
     {224, 341},       {225, 340}, {226, 342}, {227, 343}, {228, 345}, {229, 344}, {230, 346}, {231, 347}});

}  // namespace

// The reference points at a table in this file that may be filled during start-up, so initialisers
// of globals in other files must not read it.
template <>
const Table& GetKeyMap<0>()
{
    return kVirtualKeys;
}

// A usage without an entry reads 0 here, as in the virtual-key table; 0 is not the code of any
// listed key.
template <>
const Table& GetKeyMap<5>()
{
    return kGroupedKeys;
}

// Two values mean no key here: usage 0 gives 0xFFFFFFFF, which is GLFW's unknown key, -1, seen as
// unsigned, while other unlisted usages give the fill value 0.
template <>
const Table& GetKeyMap<6>()
{
    return kGlfwKeys;
}

}  // namespace ks::device
