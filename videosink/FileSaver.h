// The renderer that records instead of drawing: every picture is appended to
// "./out.yuv" as headerless I420 (Y rows, then U rows, then V rows, each row
// without its stride padding). It records a sender's screen to disk, so its
// builder refuses unless VIDEO_SINK_RENDERER_USE_FILE exists; it is never a
// silent fallback. Runs only on the director's worker thread.
#pragma once

#include <fstream>

#include "videosink/VideoFrame.h"

namespace videosink {

class FileSaver : public IVideoRenderer {
public:
    class Builder : public IVideoRenderer::IBuilder {
    public:
        std::string Name() override { return "FileSaver"; }
        // 100 with VIDEO_SINK_RENDERER_USE_FILE, else 1.
        int32_t Priority() override;
        // Null unless VIDEO_SINK_RENDERER_USE_FILE exists, or when the file
        // cannot be created; the window id is not used.
        std::unique_ptr<IVideoRenderer> Create(uint32_t windowId) override;
    };

    static constexpr const char* kPath = "./out.yuv";

    FileSaver();
    bool IsOpen() const { return output_.is_open(); }

    std::string Name() override { return "FileSaver"; }
    Rect GetRenderRect() override { return {}; }
    void SetAspectRatioMode(int32_t) override {}
    bool Render(const VideoFrame& frame) override;
    void Refresh() override {}
    const VideoFrame& GetLastFrame() override { return last_; }
    bool TakesEveryPicture() override { return true; }

private:
    VideoFrame last_;
    std::ofstream output_;
};

}  // namespace videosink
