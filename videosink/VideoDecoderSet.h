// The decoder and renderer registries of the composite sink: built-in
// builders stably sorted by descending priority once, at construction.
#pragma once

#include <memory>
#include <vector>

#include "videosink/VideoFrame.h"

namespace videosink {

class VideoDecoderSet {
public:
    // Registers FFmpeg, then Null; sorts; logs one "Load Decoder" line each.
    VideoDecoderSet();
    // For tests: the given builders instead of the built-in ones.
    explicit VideoDecoderSet(std::vector<std::shared_ptr<IVideoDecoder::IBuilder>> builders);
    // The sorted list up to (without) the first builder of negative priority.
    std::vector<std::shared_ptr<IVideoDecoder::IBuilder>> GetBuilders() const;

private:
    std::vector<std::shared_ptr<IVideoDecoder::IBuilder>> builders_;
};

class VideoRendererSet {
public:
    // Registers FileSaver, OpenGL, D3D9; sorts; logs one "Load player" line each.
    VideoRendererSet();
    explicit VideoRendererSet(std::vector<std::shared_ptr<IVideoRenderer::IBuilder>> builders);
    std::vector<std::shared_ptr<IVideoRenderer::IBuilder>> GetBuilders() const;

private:
    std::vector<std::shared_ptr<IVideoRenderer::IBuilder>> builders_;
};

}  // namespace videosink
