// H.264 / H.265 on an AMD GPU through the AMF runtime, loaded at run time
// ("libamfrt64.so.1") by every builder. A runtime that does not load, or
// refuses the API version asked for (1.4.28), sets the process-wide AMF
// priority to -2 for good. Encoding needs the capture side's Direct3D 11
// device (see D3D11Encoder.h).
//
// Builders may be made on any thread. The runtime's reference count is under
// its own mutex.
#pragma once

#include <string>

#include "videosource/pipeline/encoders/D3D11Encoder.h"

namespace videosource {

class AmfEncoder : public D3D11Encoder {
public:
    class Builder : public D3D11Encoder::Builder<AmfEncoder> {
    public:
        Builder();
        ~Builder() override;
        std::string GetName() const override { return "AMF"; }
        // 90 / 70 with hardware acceleration on / off; -2 once the runtime
        // failed to load.
        int GetPriority(const EncodeOption& option) const override;
    };

    std::string GetName() const override { return "AMF"; }
};

}  // namespace videosource
