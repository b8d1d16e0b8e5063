// The registered encoder builders. Registration order breaks ties of equal
// priority, so a new builder goes in at its place in this order: "RAW",
// "File Saver", "X264", "QSV", "AMF", "Nvidia Video Codec SDK".
#include "videosource/pipeline/encoders/AmfEncoder.h"
#include "videosource/pipeline/encoders/FileSaver.h"
#include "videosource/pipeline/encoders/NvEncoder.h"
#include "videosource/pipeline/encoders/QsvEncoder.h"
#include "videosource/pipeline/encoders/RawEncoder.h"
#include "videosource/pipeline/encoders/X264Encoder.h"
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
    &Make<FileSaver::Builder>,
    &Make<X264Encoder::Builder>,
    &Make<QsvEncoder::Builder>,
    &Make<AmfEncoder::Builder>,
    &Make<NvEncoder::Builder>,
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
