// The builders' Create of the encoders whose Init takes the resource: a new
// encoder, kept only when its Init succeeds.
#pragma once

#include <memory>

#include "videosource/pipeline/encoders/VideoEncoder.h"

namespace videosource {

template <typename Encoder>
std::unique_ptr<IVideoEncoder> MakeInitialised(std::shared_ptr<WindowsResource> resource,
                                               const EncoderCapability& capability, const EncodeOption& option)
{
    auto encoder = std::make_unique<Encoder>();
    if (!encoder->Init(std::move(resource), capability, option))
        return nullptr;
    return encoder;
}

}  // namespace videosource
