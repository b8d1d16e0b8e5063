// The record an output call-back receives for one encoded sample. The bytes
// are valid only during the call.
#pragma once

#include <cstdint>

#include "videosource/pipeline/Options.h"

namespace videosource {

struct VideoFrame {
    const uint8_t* data = nullptr;
    uint32_t size = 0;
    uint32_t timestamp = 0;  // steady-clock milliseconds, low 32 bits
    uint16_t width = 0;
    uint16_t height = 0;
    EncoderCapability capability;
};

}  // namespace videosource
