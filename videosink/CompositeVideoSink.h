// The software sink: one decoder and one renderer, each the first of its
// registry (by descending priority) that can be created for the codec and the
// window. Each picture of a frame given to Render goes to the renderer
// synchronously inside the decoder's Decode; the pictures of frames given to
// Decode (a newer frame follows) are kept back, and only the newest of them is
// drawn, by the next Render or Refresh, when nothing newer came (a renderer
// that records, not draws, still gets every picture). When the sink
// goes, one log line sums up how many pictures were drawn and how many were
// never drawn. Runs only on the director's worker thread.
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
    // For tests: decoders and renderers from these registries.
    CompositeVideoSink(VideoDecoderSet decoders, VideoRendererSet renderers);
    ~CompositeVideoSink() override;

    bool Init(const std::string& codec, uint32_t windowId) override;
    void SetAspectRatioMode(int32_t mode) override;
    Rect GetRenderRect() override;
    bool Render(std::vector<uint8_t>& frame) override;
    bool Decode(std::vector<uint8_t>& frame) override;
    void Refresh() override;
    Image FetchImage() override;
    void SetDecodeErrorCallback(std::function<void()> callback) override;

    // Converts a picture to RGB565 with the picture's own matrix and range;
    // stride is twice the luma stride. Empty when there is no picture (width 0).
    static Image ToRgb565(const VideoFrame& frame);

private:
    // The decoder's call-back: the picture becomes the newest one, drawn at
    // once unless pictures are being kept back.
    void OnPicture(const VideoFrame& picture);
    // Draws the newest picture when it has not been drawn yet.
    void DrawNewest();

    // Declared so that the renderer is destroyed first, then the decoder,
    // then the renderer set, then the decoder set.
    VideoDecoderSet decoderSet_;
    VideoRendererSet rendererSet_;
    std::unique_ptr<IVideoDecoder> decoder_;
    std::unique_ptr<IVideoRenderer> renderer_;
    // The decoder's newest picture; its planes stay valid until the decoder
    // delivers the next one. The renderer's own last picture may point into
    // planes the decoder has let go while a newer one waits undrawn, so the
    // renderer is not asked to redraw or hand it out meanwhile.
    VideoFrame newest_;
    bool newestDrawn_ = true;
    bool keepBack_ = false;  // inside Decode
    uint64_t drawn_ = 0;
    uint64_t notDrawn_ = 0;  // replaced by a newer picture before it was drawn
};

}  // namespace videosink
