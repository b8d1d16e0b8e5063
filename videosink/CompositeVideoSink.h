// The software sink: one decoder and one renderer, each the first of its
// registry (by descending priority) that can be created for the codec and the
// window. Every decoded picture goes to the renderer synchronously inside the
// decoder's Decode. Runs only on the director's worker thread.
#pragma once

#include "videosink/VideoDecoderSet.h"
#include "videosink/VideoSink.h"

namespace videosink {

class CompositeVideoSink : public IVideoSink {
public:
    class Builder : public IVideoSink::IBuilder {
    public:
        std::string Name() override { return "Composite"; }
        std::vector<std::string> SupportedCodecs() override { return {"h264", "h265", "vp8", "i420"}; }
        // 100 with VIDEO_SINK_USE_COMPOSITE, else 60.
        int32_t Priority() override;
        std::unique_ptr<IVideoSink> Create(const std::string& codec, uint32_t windowId) override;
    };

    CompositeVideoSink();
    ~CompositeVideoSink() override;

    bool Init(const std::string& codec, uint32_t windowId) override;
    void SetAspectRatioMode(int32_t mode) override;
    Rect GetRenderRect() override;
    bool Render(std::vector<uint8_t>& frame) override;
    void Refresh() override;
    Image FetchImage() override;
    void SetDecodeErrorCallback(std::function<void()> callback) override;

    // Converts a picture to RGB565 with the picture's own matrix and range;
    // stride is twice the luma stride. Empty when there is no picture (width 0).
    static Image ToRgb565(const VideoFrame& frame);

private:
    // Declared so that the renderer is destroyed first, then the decoder,
    // then the renderer set, then the decoder set.
    VideoDecoderSet decoderSet_;
    VideoRendererSet rendererSet_;
    std::unique_ptr<IVideoDecoder> decoder_;
    std::unique_ptr<IVideoRenderer> renderer_;
};

}  // namespace videosink
