// H.264 / H.265 on an NVIDIA GPU through the NVENC interface of the driver's
// "libnvidia-encode.so.1", loaded once per process at the first priority
// query and kept. Without the library, its entry points, a driver of API 11.1
// or newer, or a filled function table, the builder answers -1 for the rest
// of the process. Encoding needs the capture side's Direct3D 11 device (see
// D3D11Encoder.h).
//
// The table is filled under a one-time initialisation and only read after.
#pragma once

#include <cstdint>
#include <string>

#include "videosource/pipeline/encoders/D3D11Encoder.h"

namespace videosource {

// What this code needs of the driver's function table: its version (0 when
// the interface did not load) and whether a session can be opened.
struct NvEncodeApi {
    uint32_t version = 0;
    bool can_open_session = false;
};
const NvEncodeApi& NvApi();

class NvEncoder : public D3D11Encoder {
public:
    class Builder : public D3D11Encoder::Builder<NvEncoder> {
    public:
        std::string GetName() const override { return "Nvidia Video Codec SDK"; }
        // 89 / 69 with hardware acceleration on / off; -1 without the interface.
        int GetPriority(const EncodeOption& option) const override;
    };

    std::string GetName() const override { return "Nvidia Video Codec SDK"; }
};

}  // namespace videosource
