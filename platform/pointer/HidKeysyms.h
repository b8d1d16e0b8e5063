// The X keysym that a HID keyboard usage (page 7) stands for, for input
// through XTest: letters, digits, function, editing and keypad keys,
// modifiers and the media keys; 0 for a usage without a key of ours.
#pragma once

#include <cstdint>

namespace ks::platform {

uint32_t KeysymForHidUsage(uint32_t usage);

}  // namespace ks::platform
