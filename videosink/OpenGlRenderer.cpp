#include "videosink/OpenGlRenderer.h"

#include <GL/glew.h>
#include <libyuv/planar_functions.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/media/ThreadName.h"
#include "platform/media/X11Window.h"

#include "videosink/OpenGlWindow.h"
#include "videosink/ShaderProgram.h"
#include "videosink/SinkLog.h"

namespace videosink {

namespace {

const char kCategory[] = "VIDEO_SINK::opengl_renderer";

// The texture coordinate is interpolated without perspective correction: the
// quad is flat (w is 1 at every corner), so the pixels are the same, and the
// AVX2 code of Mesa's software driver runs about a fifth fewer instructions
// per picture (its AVX-512 code showed no difference in CPU time).
const char kVertexShader[] = R"(#version 330 core
layout(location = 0) in vec2 vertexIn;
layout(location = 1) in vec2 textureIn;
noperspective out vec2 textureOut;
void main()
{
    gl_Position = vec4(vertexIn.x, vertexIn.y, 1.0, 1.0);
    textureOut = textureIn;
}
)";

const char kFragmentShader[] = R"(#version 330 core
noperspective in vec2 textureOut;
out vec4 FragColor;
uniform sampler2D tex_y;
uniform sampler2D tex_uv;
uniform mat3 to_rgb;
uniform vec3 yuv_offset;
void main()
{
    vec3 yuv = vec3(texture(tex_y, textureOut).r, texture(tex_uv, textureOut).rg);
    FragColor = vec4(clamp(to_rgb * (yuv - yuv_offset), 0.0, 1.0), 1.0);
}
)";

// Below half its size in either direction a linearly filtered picture starts
// to drop whole rows and columns (text flickers); from there on mipmaps pay.
bool NeedsMipmaps(const Rect& frame, const Rect& render)
{
    return render.width > 0 && render.height > 0 &&
           (2 * static_cast<int64_t>(render.width) < frame.width ||
            2 * static_cast<int64_t>(render.height) < frame.height);
}

}  // namespace

int32_t OpenGlRenderer::Builder::Priority()
{
    return EnvironmentHas("VIDEO_SINK_RENDERER_USE_OPENGL") ? 100 : 60;
}

namespace {

// The renderer made ahead for the next video window of one display: made on
// a thread of its own, on a hidden window, and handed to the first sink of
// that display that asks; the next one is made once it is taken. Never
// destroyed (sinks may ask while the process ends); End drops the one kept.
class PreparedRenderer {
public:
    static PreparedRenderer& Get()
    {
        static auto* prepared = new PreparedRenderer;
        return *prepared;
    }

    void Keep(std::string display, unsigned long visual)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (enabled_ && (display != display_ || visual != visual_) && ready_)
            stale_ = std::move(ready_);
        enabled_ = true;
        display_ = std::move(display);
        visual_ = visual;
        StartLocked();
    }

    // The renderer kept for the calling thread's display, moved to `windowId`
    // on the calling thread; null when none is ready or it cannot draw there.
    std::unique_ptr<OpenGlRenderer> Take(uint32_t windowId)
    {
        std::unique_ptr<OpenGlRenderer> renderer;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!enabled_)
                return nullptr;
            if (!ready_) {
                // None was made (it failed, or was made for a display or
                // visual kept no more): the next window may have one.
                StartLocked(true);
                return nullptr;
            }
            if (display_ != ks::platform::ThreadDisplayName())
                return nullptr;
            renderer = std::move(ready_);
        }
        unsigned long windowVisual = 0;
        const bool moved = renderer->MoveTo(windowId, &windowVisual);
        std::lock_guard<std::mutex> lock(mutex_);
        if (!moved) {
            if (windowVisual != 0 && windowVisual != visual_) {
                // Windows come with another visual than the one foreseen:
                // the next is made for theirs.
                visual_ = windowVisual;
                stale_ = std::move(renderer);
                StartLocked(true);
            } else if (enabled_ && !ready_) {
                ready_ = std::move(renderer);  // it still fits the windows it was made for
            } else {
                stale_ = std::move(renderer);
            }
            return nullptr;
        }
        StartLocked(true);
        return renderer;
    }

    void End()
    {
        std::thread maker;
        std::unique_ptr<OpenGlRenderer> kept, stale;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            enabled_ = false;
            ended_.notify_all();
            maker = std::move(maker_);
            kept = std::move(ready_);
            stale = std::move(stale_);
        }
        if (maker.joinable())
            maker.join();
        kept.reset();
        stale.reset();
        std::lock_guard<std::mutex> lock(mutex_);
        ready_.reset();  // one the maker stored before it saw the end
        stale_.reset();
    }

private:
    // After a take the next one waits a moment: its making (the driver
    // compiling, much of a core for a while) must not slow the first
    // pictures of the window that took one.
    void StartLocked(bool afterTake = false)
    {
        if (!enabled_ || ready_ || making_)
            return;
        if (maker_.joinable())
            maker_.join();  // done: it stored its renderer and takes the lock no more
        making_ = true;
        maker_ = std::thread([this, display = display_, visual = visual_, afterTake] {
            Make(display, visual, afterTake);
        });
    }

    void Make(const std::string& display, unsigned long visual, bool afterTake)
    {
        ks::platform::SetCurrentThreadName("VskPrepare");
        ks::platform::SetThreadDisplayName(display);
        {
            // One that fits no window any more goes here, off the sinks' threads.
            std::unique_ptr<OpenGlRenderer> stale;
            std::unique_lock<std::mutex> lock(mutex_);
            stale = std::move(stale_);
            if (afterTake && ended_.wait_for(lock, kAfterTake, [this] { return !enabled_; })) {
                making_ = false;
                return;
            }
        }
        auto renderer = std::make_unique<OpenGlRenderer>();
        const bool made = renderer->InitHidden(visual);
        if (!made)
            VSK_WARN(kCategory, "Prepare", "No renderer could be made ahead on display {}", display);
        std::unique_ptr<OpenGlRenderer> unused;
        bool kept = false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            kept = made && enabled_ && display == display_ && visual == visual_ && !ready_;
            if (kept)
                ready_ = std::move(renderer);
            else
                unused = std::move(renderer);
            making_ = false;
        }
        // Said once the next sink can take it.
        if (kept)
            VSK_INFO(kCategory, "Prepare", "A renderer is made ahead on display {}", display);
        // A renderer that failed, or that nobody wants now, is destroyed here,
        // where it was made.
    }

    static constexpr std::chrono::seconds kAfterTake{1};

    std::mutex mutex_;
    std::condition_variable ended_;
    bool enabled_ = false;
    bool making_ = false;
    std::string display_;
    unsigned long visual_ = 0;  // of the windows to come; 0: the display's default
    std::unique_ptr<OpenGlRenderer> ready_;  // current on no thread
    std::unique_ptr<OpenGlRenderer> stale_;  // for the maker to destroy
    std::thread maker_;
};

}  // namespace

std::unique_ptr<IVideoRenderer> OpenGlRenderer::Builder::Create(uint32_t windowId)
{
    if (auto prepared = PreparedRenderer::Get().Take(windowId)) {
        VSK_INFO(kCategory, "Create", "Window {} takes the renderer made ahead", windowId);
        return prepared;
    }
    auto renderer = std::make_unique<OpenGlRenderer>();
    if (!renderer->Init(windowId))
        return nullptr;
    return renderer;
}

void OpenGlRenderer::KeepOnePrepared(uint32_t likeWindow)
{
    unsigned long visual = 0;
    if (likeWindow != 0) {
        const ks::platform::X11Connection connection;
        visual = ks::platform::GetWindowVisual(connection, likeWindow);
    }
    PreparedRenderer::Get().Keep(ks::platform::ThreadDisplayName(), visual);
}

void OpenGlRenderer::EndPrepared()
{
    PreparedRenderer::Get().End();
}

OpenGlRenderer::OpenGlRenderer() = default;

OpenGlRenderer::~OpenGlRenderer()
{
    // A renderer made ahead and never taken is current on no thread; any
    // other one is current here.
    if (glObjects_ && released_)
        window_->MakeCurrent();
    if (glObjects_) {
        glDeleteTextures(kPlanes, textures_);
        glDeleteBuffers(1, &vertexBuffer_);
        glDeleteVertexArrays(1, &vertexArray_);
        glDeleteProgram(program_);
    }
    window_.reset();
}

bool OpenGlRenderer::Init(uint32_t windowId)
{
    window_ = std::make_unique<OpenGlWindow>();
    if (!window_->Init(windowId))
        return false;
    if (!InitDrawing())
        return false;
    WarmUp(false);
    return true;
}

bool OpenGlRenderer::InitHidden(unsigned long visualId)
{
    window_ = std::make_unique<OpenGlWindow>();
    if (!window_->InitHidden(visualId))
        return false;
    if (!InitDrawing())
        return false;
    WarmUp(true);
    released_ = window_->ReleaseCurrent();
    return released_;
}

bool OpenGlRenderer::MoveTo(uint32_t windowId, unsigned long* windowVisual)
{
    *windowVisual = 0;
    if (!window_ || !window_->MoveTo(windowId, windowVisual))
        return false;
    released_ = false;
    // A window of its own: its size is read afresh and it is cleared, as
    // after Init.
    windowRect_ = {};
    renderRect_ = {};
    Paint();
    return true;
}

bool OpenGlRenderer::InitDrawing()
{
    glewExperimental = GL_TRUE;
    const GLenum glew = glewInit();
    if (glew != GLEW_OK) {
        VSK_INFO(kCategory, "Init", "Error({}) when initialize GLEW: {}", glew,
                 reinterpret_cast<const char*>(glewGetErrorString(glew)));
        return false;
    }
    const GLuint vertex = ShaderProgram::CreateShader(GL_VERTEX_SHADER, kVertexShader);
    const GLuint fragment = ShaderProgram::CreateShader(GL_FRAGMENT_SHADER, kFragmentShader);
    program_ = ShaderProgram::CreateProgram(vertex, fragment);
    if (program_ == 0)
        return false;
    glUseProgram(program_);
    toRgbLocation_ = glGetUniformLocation(program_, "to_rgb");
    offsetLocation_ = glGetUniformLocation(program_, "yuv_offset");
    glGenVertexArrays(1, &vertexArray_);
    glGenBuffers(1, &vertexBuffer_);
    glGenTextures(kPlanes, textures_);
    glObjects_ = true;
    // Each texture stays bound on its own unit for the renderer's life.
    for (int plane = 0; plane < kPlanes; ++plane) {
        glActiveTexture(GL_TEXTURE0 + plane);
        glBindTexture(GL_TEXTURE_2D, textures_[plane]);
    }
    glUniform1i(glGetUniformLocation(program_, "tex_y"), kLuma);
    glUniform1i(glGetUniformLocation(program_, "tex_uv"), kChroma);
    SetColour(YuvMatrix::Bt601, false);
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    // Plane rows are packed at their strides, which need not be multiples of 4
    // (raw pictures, odd chroma widths).
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    return true;
}

void OpenGlRenderer::WarmUp(bool everyFilter)
{
    // A software driver compiles the shaders for the state of each draw that
    // uses them: the filters and whether the texture sizes are powers of two
    // select the code, and each new choice costs tens of milliseconds. Pay it
    // now with the state a picture has (sizes that are no powers of two, as
    // video sizes are): a picture shown at its own size, or with every filter
    // choice for a renderer made ahead.
    const uint8_t black[36] = {16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16,
                               16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16};
    uint8_t neutral[18];
    for (uint8_t& b : neutral)
        b = 128;
    const float vertices[16] = {-1.0f, -1.0f, 0.0f, 1.0f, -1.0f, 1.0f, 0.0f, 0.0f,
                                1.0f, -1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 0.0f};
    SetQuad(vertices);
    // (mipmaps, exact size): at its own size, shown larger or a little
    // smaller, shown at less than half.
    const bool filters[3][2] = {{false, true}, {false, false}, {true, false}};
    for (int i = 0; i < (everyFilter ? 3 : 1); ++i) {
        SetFilters(filters[i][0], filters[i][1]);
        UploadPlane(kLuma, 6, 6, 6, black);
        UploadPlane(kChroma, 3, 3, 6, neutral);
        glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    }
    glFinish();
    // Nothing of it is shown: the first Paint clears the whole window (no
    // render rect yet) and the first picture rebuilds the quad.
    Paint();
}

void OpenGlRenderer::SetColour(YuvMatrix matrix, bool fullRange)
{
    if (colourSet_ && matrix == matrix_ && fullRange == fullRange_)
        return;
    colourSet_ = true;
    matrix_ = matrix;
    fullRange_ = fullRange;
    const YuvToRgb c = YuvToRgbCoefficients(matrix, fullRange);
    glUniformMatrix3fv(toRgbLocation_, 1, GL_FALSE, c.toRgb);
    glUniform3fv(offsetLocation_, 1, c.offset);
    VSK_INFO(kCategory, "SetColour", "Colour conversion {}, {} range", matrix == YuvMatrix::Bt709 ? "BT.709" : "BT.601",
             fullRange ? "full" : "limited");
}

// The quad's four corners as a strip, each a position and a texture point.
void OpenGlRenderer::SetQuad(const float (&vertices)[16])
{
    glBindVertexArray(vertexArray_);
    glBindBuffer(GL_ARRAY_BUFFER, vertexBuffer_);
    glBufferData(GL_ARRAY_BUFFER, sizeof(vertices), vertices, GL_STATIC_DRAW);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 16, reinterpret_cast<void*>(0));
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 16, reinterpret_cast<void*>(8));
    glEnableVertexAttribArray(1);
}

// Only the picture's own columns go into the texture (the row length skips
// the stride padding): padding bytes sampled by the linear filter at the
// picture's edges, or wrapped in from the far side, show as a green fringe.
// Luma has one byte per texel, chroma two (U, V); `stride` is in bytes.
void OpenGlRenderer::UploadPlane(int plane, uint32_t width, uint32_t height, uint32_t stride, const uint8_t* data)
{
    if (width == 0 || height == 0 || !data)
        return;
    const bool luma = plane == kLuma;
    glActiveTexture(GL_TEXTURE0 + plane);
    PlaneSize& size = planes_[plane];
    if (size.width != width || size.height != height) {
        glTexImage2D(GL_TEXTURE_2D, 0, luma ? GL_R8 : GL_RG8, static_cast<GLsizei>(width),
                     static_cast<GLsizei>(height), 0, luma ? GL_RED : GL_RG, GL_UNSIGNED_BYTE, nullptr);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        ApplyFilters(plane);
        size = {width, height};
    }
    glPixelStorei(GL_UNPACK_ROW_LENGTH, static_cast<GLint>(luma ? stride : stride / 2));
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, static_cast<GLsizei>(width), static_cast<GLsizei>(height),
                    luma ? GL_RED : GL_RG, GL_UNSIGNED_BYTE, data);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    if (mipmaps_)
        glGenerateMipmap(GL_TEXTURE_2D);
}

// On the bound texture of the plane.
void OpenGlRenderer::ApplyFilters(int plane)
{
    const bool nearest = plane == kLuma && exactSize_;
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, nearest ? GL_NEAREST : GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER,
                    nearest ? GL_NEAREST : mipmaps_ ? GL_LINEAR_MIPMAP_LINEAR : GL_LINEAR);
}

void OpenGlRenderer::SetFilters(bool mipmaps, bool exactSize)
{
    if (mipmaps == mipmaps_ && exactSize == exactSize_)
        return;
    const bool newMipmaps = mipmaps && !mipmaps_;
    mipmaps_ = mipmaps;
    exactSize_ = exactSize;
    for (int plane = 0; plane < kPlanes; ++plane) {
        glActiveTexture(GL_TEXTURE0 + plane);
        ApplyFilters(plane);
        if (newMipmaps && planes_[plane].width != 0)
            glGenerateMipmap(GL_TEXTURE_2D);  // from the picture the texture holds now
    }
}

bool OpenGlRenderer::Render(const VideoFrame& frame)
{
    lastFrame_ = frame;
    SetColour(frame.matrix, frame.fullRange);
    UploadPlane(kLuma, frame.width, frame.height, frame.stride_y, frame.y);
    // U and V side by side in one texture: one filtered fetch per pixel
    // instead of two, the larger part of a software driver's cost.
    const uint32_t chromaWidth = (frame.width + 1) / 2, chromaHeight = frame.height / 2;
    if (frame.u && frame.v && chromaWidth > 0 && chromaHeight > 0) {
        chroma_.resize(2 * static_cast<size_t>(chromaWidth) * chromaHeight);  // allocates on a new size only
        libyuv::MergeUVPlane(frame.u, static_cast<int>(frame.stride_u), frame.v, static_cast<int>(frame.stride_v),
                             chroma_.data(), static_cast<int>(2 * chromaWidth), static_cast<int>(chromaWidth),
                             static_cast<int>(chromaHeight));
        UploadPlane(kChroma, chromaWidth, chromaHeight, 2 * chromaWidth, chroma_.data());
    }
    Paint();
    return true;
}

void OpenGlRenderer::Paint()
{
    UpdateRect();
    ClearBars();
    if (renderRect_.width > 0 && renderRect_.height > 0)
        glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);  // the textures and the quad stay bound
    window_->SwapBuffers();
}

void OpenGlRenderer::ClearBars()
{
    const Rect& r = renderRect_;
    const int32_t ww = windowRect_.width, wh = windowRect_.height;
    if (r.width <= 0 || r.height <= 0) {
        glClear(GL_COLOR_BUFFER_BIT);
        return;
    }
    // The quad covers the picture area: clearing the whole window first would
    // double the fill work of a software driver for nothing. In window
    // coordinates (top-left origin): left, right, top and bottom bars.
    const Rect bars[4] = {{0, 0, r.x, wh},
                          {r.x + r.width, 0, ww - r.x - r.width, wh},
                          {r.x, 0, r.width, r.y},
                          {r.x, r.y + r.height, r.width, wh - r.y - r.height}};
    bool scissor = false;
    for (const Rect& bar : bars) {
        if (bar.width <= 0 || bar.height <= 0)
            continue;
        if (!scissor)
            glEnable(GL_SCISSOR_TEST);
        scissor = true;
        glScissor(bar.x, wh - bar.y - bar.height, bar.width, bar.height);  // GL counts rows from the bottom
        glClear(GL_COLOR_BUFFER_BIT);
    }
    if (scissor)
        glDisable(GL_SCISSOR_TEST);
}

void OpenGlRenderer::UpdateRect()
{
    const Rect frame{0, 0, static_cast<int32_t>(lastFrame_.width), static_cast<int32_t>(lastFrame_.height)};
    if (frame != frameRect_) {
        frameRect_ = frame;
        VSK_INFO(kCategory, "UpdateRect", "Frame rect change to {}x{}", frame.width, frame.height);
    }
    const Rect window = window_->GetClientArea();
    if (window != windowRect_) {
        windowRect_ = window;
        VSK_INFO(kCategory, "UpdateRect", "Window rect change to ({}, {}), {}x{}", window.x, window.y, window.width,
                 window.height);
        glViewport(0, 0, window.width, window.height);
    }
    const Rect render = FitRenderRect(frameRect_, windowRect_, aspectMode_);
    // A picture of a new size can keep the placement (a filled window): the
    // filters follow the picture's size as well as the placement.
    SetFilters(NeedsMipmaps(frameRect_, render),
               render.width == frameRect_.width && render.height == frameRect_.height);
    if (render == renderRect_)
        return;
    renderRect_ = render;
    VSK_INFO(kCategory, "UpdateRect", "Render rect change to ({}, {}), {}x{}", render.x, render.y, render.width,
             render.height);
    const float ww = static_cast<float>(windowRect_.width), wh = static_cast<float>(windowRect_.height);
    float left = 0, right = 0, top = 0, bottom = 0;
    if (ww > 0 && wh > 0) {
        left = 2.0f * render.x / ww - 1.0f;
        right = 2.0f * (render.x + render.width) / ww - 1.0f;
        top = 1.0f - 2.0f * render.y / wh;
        bottom = 1.0f - 2.0f * (render.y + render.height) / wh;
    }
    const float s = 1.0f;  // the textures hold the picture's columns only
    const float vertices[16] = {left, bottom, 0.0f, 1.0f, left, top, 0.0f, 0.0f,
                                right, bottom, s, 1.0f, right, top, s, 0.0f};
    SetQuad(vertices);
}

}  // namespace videosink
