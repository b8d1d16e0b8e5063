// HID usage -> X keysym, for the X11 back end (0: no key of ours).
#pragma once

#include <array>
#include <cstdint>

#include "device/input/InputSimulator.h"

namespace ks::device {

const std::array<uint32_t, kKeyCodeCount>& KeysymMap();

}  // namespace ks::device
