// The sink builders of one director, in registration order: Quick Sync
// first, then the composite (software) sink.
#pragma once

#include <memory>
#include <vector>

#include "videosink/VideoSink.h"

namespace videosink {

class VideoSinkFactory {
public:
    VideoSinkFactory();
    // For tests: these builders instead of the built-in ones.
    explicit VideoSinkFactory(std::vector<std::shared_ptr<IVideoSink::IBuilder>> builders);

    // Builders of priority 0 or more, stably sorted by descending priority.
    std::vector<std::shared_ptr<IVideoSink::IBuilder>> GetBuilders() const;
    // Every builder's codec names (any priority), each once, in order of first appearance.
    std::vector<std::string> GetSupportedCodecs() const;

private:
    std::vector<std::shared_ptr<IVideoSink::IBuilder>> builders_;
};

}  // namespace videosink
