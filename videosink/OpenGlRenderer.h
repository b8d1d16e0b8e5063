// Draws YUV 4:2:0 pictures into the video window with OpenGL: the three
// planes go into three single-channel textures and one quad, placed by the
// aspect-fit rule, converts them to RGB in its fragment shader; the rest of
// the client area is black. Entry points beyond OpenGL 1.1 come from GLEW.
//
// The GL context is created in Create on the director's worker thread and is
// current there for the renderer's whole life; every call runs on that thread.
#pragma once

#include <memory>

#include "videosink/VideoFrame.h"

namespace videosink {

class OpenGlWindow;

class OpenGlRenderer : public IVideoRenderer {
public:
    class Builder : public IVideoRenderer::IBuilder {
    public:
        std::string Name() override { return "OpenGL"; }
        // 100 with VIDEO_SINK_RENDERER_USE_OPENGL, else 60.
        int32_t Priority() override;
        std::unique_ptr<IVideoRenderer> Create(uint32_t windowId) override;
    };

    OpenGlRenderer();
    ~OpenGlRenderer() override;

    bool Init(uint32_t windowId);

    std::string Name() override { return "OpenGL"; }
    Rect GetRenderRect() override { return renderRect_; }
    void SetAspectRatioMode(int32_t mode) override { aspectMode_ = mode; }
    bool Render(const VideoFrame& frame) override;
    void Refresh() override { Paint(); }
    const VideoFrame& GetLastFrame() override { return lastFrame_; }

private:
    void Paint();
    void UpdateRect();

    uint32_t windowId_ = 0;
    std::unique_ptr<OpenGlWindow> window_;
    bool glObjects_ = false;
    unsigned program_ = 0;
    unsigned vertexArray_ = 0;
    unsigned vertexBuffer_ = 0;
    unsigned textures_[3] = {0, 0, 0};
    int yLocation_ = 0;
    int uLocation_ = 0;
    int vLocation_ = 0;
    int32_t aspectMode_ = 0;
    Rect windowRect_;
    Rect frameRect_;
    Rect renderRect_;
    VideoFrame lastFrame_;
};

}  // namespace videosink
