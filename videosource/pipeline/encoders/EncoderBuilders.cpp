// The registered encoder builders. Registration order breaks ties of equal
// priority, so a new builder goes in at its place in this order: "RAW",
// "File Saver", "X264", "QSV", "AMF", "Nvidia Video Codec SDK".
#include "videosource/pipeline/encoders/RawEncoder.h"
#include "videosource/pipeline/encoders/VideoEncoderFactory.h"

namespace videosource {

namespace {
using MakeBuilder = std::shared_ptr<IVideoEncoder::IBuilder> (*)();

template <typename Builder>
std::shared_ptr<IVideoEncoder::IBuilder> Make()
{
    return std::make_shared<Builder>();
}

// One entry per builder.
constexpr MakeBuilder kEncoderBuilders[] = {
    &Make<RawEncoder::Builder>,
};
}  // namespace

EncoderBuilders MakeEncoderBuilders()
{
    EncoderBuilders builders;
    for (MakeBuilder make : kEncoderBuilders)
        builders.push_back(make());
    return builders;
}

}  // namespace videosource
