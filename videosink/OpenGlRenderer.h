// Draws YUV 4:2:0 pictures into the video window with OpenGL: luma goes into
// a single-channel texture, U and V side by side into a two-channel one, and
// one quad, placed by the aspect-fit rule, converts them to RGB in its
// fragment shader with the picture's own matrix and range; the rest of the
// client area is black.
// Entry points beyond OpenGL 1.1 come from GLEW.
//
// The drawing is kept cheap for a software GL driver: textures are allocated
// once per picture size and refilled in place, filtered linearly (mipmaps only
// while the picture is shown at less than half its size; luma sampled nearest
// while the picture is shown at its own size, where both give the same
// pixels and nearest costs a quarter of the fetches), only the bars are
// cleared, and the window size comes from its resize events, not from a
// round trip to the X server for each picture.
//
// The GL context is created in Create on the director's worker thread and is
// current there for the renderer's whole life; every call runs on that thread.
// Init ends with one draw, so the driver has compiled its shaders before the
// first picture arrives.
//
// A program that keeps one renderer made ahead (KeepOnePrepared) gives the
// next video window of its display a renderer whose context, shaders and
// compiled drawing (for every filter choice) are ready: made on a thread of
// its own on a hidden window, it only moves to the window when a sink asks.
#pragma once

#include <memory>
#include <vector>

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
    // On a hidden window of the visual `visualId` (0: the default one) of the
    // calling thread's display, released from the calling thread when done;
    // MoveTo then makes it current on `windowId` on the thread that draws.
    // False when the window's visual is another one (`windowVisual` tells it).
    bool InitHidden(unsigned long visualId);
    bool MoveTo(uint32_t windowId, unsigned long* windowVisual);

    // Keeps one renderer made ahead for the calling thread's display and for
    // windows of the visual of `likeWindow` (0: the display's default), made
    // again each time a sink takes it, until EndPrepared. Windows of another
    // visual make it follow theirs.
    static void KeepOnePrepared(uint32_t likeWindow = 0);
    static void EndPrepared();

    std::string Name() override { return "OpenGL"; }
    Rect GetRenderRect() override { return renderRect_; }
    void SetAspectRatioMode(int32_t mode) override { aspectMode_ = mode; }
    bool Render(const VideoFrame& frame) override;
    void Refresh() override { Paint(); }
    const VideoFrame& GetLastFrame() override { return lastFrame_; }

private:
    struct PlaneSize {
        uint32_t width = 0;
        uint32_t height = 0;
    };

    void Paint();
    void UpdateRect();
    void ClearBars();
    void SetQuad(const float (&vertices)[16]);
    void UploadPlane(int plane, uint32_t width, uint32_t height, uint32_t stride, const uint8_t* data);
    void SetColour(YuvMatrix matrix, bool fullRange);
    // Filters for the current placement: mipmaps when shrunk far, nearest
    // luma when shown at the picture's own size.
    void SetFilters(bool mipmaps, bool exactSize);
    void ApplyFilters(int plane);
    bool InitDrawing();
    // One draw for a picture shown at its own size, or one for each filter
    // choice.
    void WarmUp(bool everyFilter);

    std::unique_ptr<OpenGlWindow> window_;
    bool glObjects_ = false;
    bool released_ = false;  // made ahead, current on no thread until MoveTo
    unsigned program_ = 0;
    unsigned vertexArray_ = 0;
    unsigned vertexBuffer_ = 0;
    static constexpr int kLuma = 0, kChroma = 1, kPlanes = 2;  // texture units too
    unsigned textures_[kPlanes] = {0, 0};
    PlaneSize planes_[kPlanes];  // the textures' allocated sizes
    std::vector<uint8_t> chroma_;  // U and V interleaved, kept between pictures
    int toRgbLocation_ = -1;
    int offsetLocation_ = -1;
    bool colourSet_ = false;
    YuvMatrix matrix_ = YuvMatrix::Bt601;
    bool fullRange_ = false;
    bool mipmaps_ = false;
    bool exactSize_ = false;
    int32_t aspectMode_ = 0;
    Rect windowRect_;
    Rect frameRect_;
    Rect renderRect_;
    VideoFrame lastFrame_;
};

}  // namespace videosink
