#include "videosink/VideoDecoderSet.h"

#include <algorithm>

#include "videosink/FfmpegDecoder.h"
#include "videosink/NullDecoder.h"
#include "videosink/SinkLog.h"

namespace videosink {

namespace {

const char kCategory[] = "VIDEO_SINK::video_decoder_set";

template <typename Builder>
void SortByPriority(std::vector<std::shared_ptr<Builder>>& builders)
{
    // Priorities are read once, so an environment change cannot reorder the
    // list between two comparisons.
    std::vector<std::pair<int32_t, std::shared_ptr<Builder>>> keyed;
    for (auto& b : builders)
        keyed.emplace_back(b->Priority(), b);
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& l, const auto& r) { return l.first > r.first; });
    builders.clear();
    for (auto& k : keyed)
        builders.push_back(k.second);
}

template <typename Builder>
std::vector<std::shared_ptr<Builder>> UpToFirstNegative(const std::vector<std::shared_ptr<Builder>>& builders)
{
    std::vector<std::shared_ptr<Builder>> result;
    for (const auto& b : builders) {
        if (b->Priority() < 0)
            break;
        result.push_back(b);
    }
    return result;
}

}  // namespace

VideoDecoderSet::VideoDecoderSet()
    : VideoDecoderSet({std::make_shared<FfmpegDecoder::Builder>(), std::make_shared<NullDecoder::Builder>()})
{
}

VideoDecoderSet::VideoDecoderSet(std::vector<std::shared_ptr<IVideoDecoder::IBuilder>> builders)
    : builders_(std::move(builders))
{
    SortByPriority(builders_);
    for (const auto& b : builders_)
        VSK_INFO(kCategory, "VideoDecoderSet", "Load Decoder {}, priority: {}", b->Name(), b->Priority());
}

std::vector<std::shared_ptr<IVideoDecoder::IBuilder>> VideoDecoderSet::GetBuilders() const
{
    return UpToFirstNegative(builders_);
}

}  // namespace videosink
