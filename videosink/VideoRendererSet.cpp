/*
 * Does for renderer builders what the decoder set does for decoders: sort at construction, log,
 * then hand out the usable front part.
 */
#include "base/PriorityOrder.h"
#include "videosink/D3d9Renderer.h"
#include "videosink/FileSaver.h"
#include "videosink/OpenGlRenderer.h"
#include "videosink/SinkLog.h"
#include "videosink/VideoDecoderSet.h"

namespace videosink {

namespace {

const char kCategory[] = "VIDEO_SINK::audio_player_factory";

}  // namespace

// The order given here decides only between equal priorities, as the sort is stable.
VideoRendererSet::VideoRendererSet()
    : VideoRendererSet({std::make_shared<FileSaver::Builder>(), std::make_shared<OpenGlRenderer::Builder>(),
                        std::make_shared<D3d9Renderer::Builder>()})
{
}

VideoRendererSet::VideoRendererSet(std::vector<std::shared_ptr<IVideoRenderer::IBuilder>> builders)
    : builders_(ks::ByPriority(std::move(builders)))
{
    for (const auto& b : builders_)
        VSK_INFO(kCategory, "VideoRendererSet", "Load player {}, priority: {}", b->Name(), b->Priority());
}

std::vector<std::shared_ptr<IVideoRenderer::IBuilder>> VideoRendererSet::GetBuilders() const
{
    // Priorities 5, 0, -1 yield the first two: zero still counts, and a negative first entry
    // yields an empty list.
    return ks::UpToFirstNegative(builders_);
}

}  // namespace videosink
