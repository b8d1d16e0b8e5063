// The Direct3D 9Ex renderer. There is no Direct3D on this platform: the
// renderer stays registered with its name and priority (so the trial order
// and its log lines are those of a machine without a usable device) and its
// initialisation fails with the logged reason.
#pragma once

#include "videosink/VideoFrame.h"

namespace videosink {

class D3d9Renderer : public IVideoRenderer {
public:
    class Builder : public IVideoRenderer::IBuilder {
    public:
        std::string Name() override { return "D3D9"; }
        // 100 with VIDEO_SINK_USE_D3D9, else 80.
        int32_t Priority() override;
        std::unique_ptr<IVideoRenderer> Create(uint32_t windowId) override;
    };

    // Always false here, after logging why.
    bool Init(uint32_t windowId);

    std::string Name() override { return "D3D9"; }
    Rect GetRenderRect() override { return {}; }
    void SetAspectRatioMode(int32_t) override {}
    bool Render(const VideoFrame&) override { return false; }
    void Refresh() override {}
    const VideoFrame& GetLastFrame() override { return last_; }

private:
    VideoFrame last_;
};

}  // namespace videosink
