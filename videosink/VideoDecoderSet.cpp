/*
 * Holds decoder builders in descending priority; both constructors end in the same sort and log,
 * and GetBuilders returns a new vector of shared pointers.
 */
#include "videosink/VideoDecoderSet.h"

#include "base/PriorityOrder.h"
#include "videosink/FfmpegDecoder.h"
#include "videosink/NullDecoder.h"
#include "videosink/SinkLog.h"

namespace videosink {

namespace {

const char kCategory[] = "VIDEO_SINK::video_decoder_set";

}  // namespace

VideoDecoderSet::VideoDecoderSet()
    : VideoDecoderSet({std::make_shared<FfmpegDecoder::Builder>(), std::make_shared<NullDecoder::Builder>()})
{
}

VideoDecoderSet::VideoDecoderSet(std::vector<std::shared_ptr<IVideoDecoder::IBuilder>> builders)
    : builders_(ks::ByPriority(std::move(builders)))
{
    // Runs over the whole sorted list, so a builder of negative priority is logged here though
    // GetBuilders leaves it out.
    for (const auto& b : builders_)
        VSK_INFO(kCategory, "VideoDecoderSet", "Load Decoder {}, priority: {}", b->Name(), b->Priority());
}

std::vector<std::shared_ptr<IVideoDecoder::IBuilder>> VideoDecoderSet::GetBuilders() const
{
    return ks::UpToFirstNegative(builders_);
}

}  // namespace videosink
