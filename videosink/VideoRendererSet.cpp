#include <algorithm>

#include "videosink/D3d9Renderer.h"
#include "videosink/FileSaver.h"
#include "videosink/OpenGlRenderer.h"
#include "videosink/SinkLog.h"
#include "videosink/VideoDecoderSet.h"

namespace videosink {

namespace {

const char kCategory[] = "VIDEO_SINK::audio_player_factory";

}  // namespace

VideoRendererSet::VideoRendererSet()
    : VideoRendererSet({std::make_shared<FileSaver::Builder>(), std::make_shared<OpenGlRenderer::Builder>(),
                        std::make_shared<D3d9Renderer::Builder>()})
{
}

VideoRendererSet::VideoRendererSet(std::vector<std::shared_ptr<IVideoRenderer::IBuilder>> builders)
    : builders_(std::move(builders))
{
    std::vector<std::pair<int32_t, std::shared_ptr<IVideoRenderer::IBuilder>>> keyed;
    for (auto& b : builders_)
        keyed.emplace_back(b->Priority(), b);
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& l, const auto& r) { return l.first > r.first; });
    builders_.clear();
    for (auto& k : keyed)
        builders_.push_back(k.second);
    for (const auto& b : builders_)
        VSK_INFO(kCategory, "VideoRendererSet", "Load player {}, priority: {}", b->Name(), b->Priority());
}

std::vector<std::shared_ptr<IVideoRenderer::IBuilder>> VideoRendererSet::GetBuilders() const
{
    std::vector<std::shared_ptr<IVideoRenderer::IBuilder>> result;
    for (const auto& b : builders_) {
        if (b->Priority() < 0)
            break;
        result.push_back(b);
    }
    return result;
}

}  // namespace videosink
