/*
 * Gives the GPU encoders' builders one shared list of codecs, input format and limits.
 */
#include "videosource/pipeline/encoders/D3D11Encoder.h"

#include "videosource/capture/PixelFormat.h"

namespace videosource {

std::vector<EncoderCapability> GpuEncoderCapabilities()
{
    return {{kFourccH264, kFourccNV12, 3840, 2160, 60}, {kFourccH265, kFourccNV12, 3840, 2160, 60}};
}

}  // namespace videosource
