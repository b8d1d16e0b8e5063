/*
 * Holds the list of sink builders and answers two questions from it: which builders to try and in
 * what order, and which codec names exist at all.
 */
#include "videosink/VideoSinkFactory.h"

#include <algorithm>

#include "base/PriorityOrder.h"
#include "videosink/CompositeVideoSink.h"
#include "videosink/QsvVideoSink.h"

namespace videosink {

// Quick Sync is registered before the composite sink, so at equal priority it is the first one
// offered.
VideoSinkFactory::VideoSinkFactory()
    : builders_{std::make_shared<QsvVideoSink::Builder>(), std::make_shared<CompositeVideoSink::Builder>()}
{
}

VideoSinkFactory::VideoSinkFactory(std::vector<std::shared_ptr<IVideoSink::IBuilder>> builders)
    : builders_(std::move(builders))
{
}

std::vector<std::shared_ptr<IVideoSink::IBuilder>> VideoSinkFactory::GetBuilders() const
{
    // Each priority is read once per call, so the order is consistent even if
    // the environment changes meanwhile.
    std::vector<std::pair<int32_t, std::shared_ptr<IVideoSink::IBuilder>>> read;
    for (const auto& b : builders_)
        read.emplace_back(b->Priority(), b);
    auto priorityRead = [](const auto& entry) { return entry.first; };
    std::vector<std::shared_ptr<IVideoSink::IBuilder>> result;
    // The list is in descending order here, so the first negative priority ends the usable part:
    // priorities 0, -1 and 5 give the builders of 5, then 0.
    for (auto& entry : ks::UpToFirstNegative(ks::ByPriority(std::move(read), priorityRead), priorityRead))
        result.push_back(std::move(entry.second));
    return result;
}

std::vector<std::string> VideoSinkFactory::GetSupportedCodecs() const
{
    std::vector<std::string> codecs;
    // Goes over builders_ rather than GetBuilders, so a builder switched off by a negative
    // priority still has its codecs listed.
    for (const auto& b : builders_)
        for (const auto& codec : b->SupportedCodecs())
            if (std::find(codecs.begin(), codecs.end(), codec) == codecs.end())
                codecs.push_back(codec);
    return codecs;
}

}  // namespace videosink
