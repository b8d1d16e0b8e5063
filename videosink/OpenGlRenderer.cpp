#include "videosink/OpenGlRenderer.h"

#include <GL/glew.h>

#include "videosink/OpenGlWindow.h"
#include "videosink/ShaderProgram.h"
#include "videosink/SinkLog.h"

namespace videosink {

namespace {

const char kCategory[] = "VIDEO_SINK::opengl_renderer";

const char kVertexShader[] = R"(#version 330 core
layout(location = 0) in vec2 vertexIn;
layout(location = 1) in vec2 textureIn;
out vec2 textureOut;
void main()
{
    gl_Position = vec4(vertexIn.x, vertexIn.y, 1.0, 1.0);
    textureOut = textureIn;
}
)";

const char kFragmentShader[] = R"(#version 330 core
in vec2 textureOut;
out vec4 FragColor;
uniform sampler2D tex_y;
uniform sampler2D tex_u;
uniform sampler2D tex_v;
uniform mat3 to_rgb;
uniform vec3 yuv_offset;
void main()
{
    vec3 yuv = vec3(texture(tex_y, textureOut).r, texture(tex_u, textureOut).r, texture(tex_v, textureOut).r);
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

std::unique_ptr<IVideoRenderer> OpenGlRenderer::Builder::Create(uint32_t windowId)
{
    auto renderer = std::make_unique<OpenGlRenderer>();
    if (!renderer->Init(windowId))
        return nullptr;
    return renderer;
}

OpenGlRenderer::OpenGlRenderer() = default;

OpenGlRenderer::~OpenGlRenderer()
{
    if (glObjects_) {
        glDeleteTextures(3, textures_);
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
    yLocation_ = glGetUniformLocation(program_, "tex_y");
    uLocation_ = glGetUniformLocation(program_, "tex_u");
    vLocation_ = glGetUniformLocation(program_, "tex_v");
    toRgbLocation_ = glGetUniformLocation(program_, "to_rgb");
    offsetLocation_ = glGetUniformLocation(program_, "yuv_offset");
    glGenVertexArrays(1, &vertexArray_);
    glGenBuffers(1, &vertexBuffer_);
    glGenTextures(3, textures_);
    glObjects_ = true;
    // Each plane stays on its own unit for the renderer's life.
    glUniform1i(yLocation_, 0);
    glUniform1i(uLocation_, 1);
    glUniform1i(vLocation_, 2);
    SetColour(YuvMatrix::Bt601, false);
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    // Plane rows are packed at their strides, which need not be multiples of 4
    // (raw pictures, odd chroma widths).
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    WarmUp();
    return true;
}

void OpenGlRenderer::WarmUp()
{
    // A software driver compiles the shaders for the state of the first draw
    // that uses them, which costs tens of milliseconds: pay that now, with the
    // state a picture has, not on the first picture of the stream.
    const uint8_t black[4] = {16, 16, 16, 16};
    const uint8_t neutral[4] = {128, 128, 128, 128};
    UploadPlane(0, 2, 2, 2, black);
    UploadPlane(1, 2, 2, 2, neutral);
    UploadPlane(2, 2, 2, 2, neutral);
    const float vertices[16] = {-1.0f, -1.0f, 0.0f, 1.0f, -1.0f, 1.0f, 0.0f, 0.0f,
                                1.0f, -1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 0.0f};
    glBindVertexArray(vertexArray_);
    glBindBuffer(GL_ARRAY_BUFFER, vertexBuffer_);
    glBufferData(GL_ARRAY_BUFFER, sizeof(vertices), vertices, GL_STATIC_DRAW);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 16, reinterpret_cast<void*>(0));
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 16, reinterpret_cast<void*>(8));
    glEnableVertexAttribArray(1);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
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

// Only the picture's own columns go into the texture (the row length skips
// the stride padding): padding bytes sampled by the linear filter at the
// picture's edges, or wrapped in from the far side, show as a green fringe.
void OpenGlRenderer::UploadPlane(int plane, uint32_t width, uint32_t height, uint32_t stride, const uint8_t* data)
{
    if (width == 0 || height == 0 || !data)
        return;
    glActiveTexture(GL_TEXTURE0 + plane);
    glBindTexture(GL_TEXTURE_2D, textures_[plane]);
    PlaneSize& size = planes_[plane];
    if (size.width != width || size.height != height) {
        glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, static_cast<GLsizei>(width), static_cast<GLsizei>(height), 0, GL_RED,
                     GL_UNSIGNED_BYTE, nullptr);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        ApplyFilters(plane);
        size = {width, height};
    }
    glPixelStorei(GL_UNPACK_ROW_LENGTH, static_cast<GLint>(stride));
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, static_cast<GLsizei>(width), static_cast<GLsizei>(height), GL_RED,
                    GL_UNSIGNED_BYTE, data);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    if (mipmaps_)
        glGenerateMipmap(GL_TEXTURE_2D);
}

// On the bound texture of the plane.
void OpenGlRenderer::ApplyFilters(int plane)
{
    const bool nearest = plane == 0 && exactSize_;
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
    for (int plane = 0; plane < 3; ++plane) {
        glActiveTexture(GL_TEXTURE0 + plane);
        glBindTexture(GL_TEXTURE_2D, textures_[plane]);
        ApplyFilters(plane);
        if (newMipmaps && planes_[plane].width != 0)
            glGenerateMipmap(GL_TEXTURE_2D);  // from the picture the texture holds now
    }
}

bool OpenGlRenderer::Render(const VideoFrame& frame)
{
    lastFrame_ = frame;
    SetColour(frame.matrix, frame.fullRange);
    const uint32_t chromaWidth = (frame.width + 1) / 2;
    UploadPlane(0, frame.width, frame.height, frame.stride_y, frame.y);
    UploadPlane(1, chromaWidth, frame.height / 2, frame.stride_u, frame.u);
    UploadPlane(2, chromaWidth, frame.height / 2, frame.stride_v, frame.v);
    Paint();
    return true;
}

void OpenGlRenderer::Paint()
{
    UpdateRect();
    ClearBars();
    if (renderRect_.width > 0 && renderRect_.height > 0) {
        for (int unit = 0; unit < 3; ++unit) {
            glActiveTexture(GL_TEXTURE0 + unit);
            glBindTexture(GL_TEXTURE_2D, textures_[unit]);
        }
        glBindVertexArray(vertexArray_);
        glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    }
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
    const Rect window = window_->ClientArea();
    if (window != windowRect_) {
        windowRect_ = window;
        VSK_INFO(kCategory, "UpdateRect", "Window rect change to ({}, {}), {}x{}", window.x, window.y, window.width,
                 window.height);
        glViewport(0, 0, window.width, window.height);
    }
    const Rect render = FitRenderRect(frameRect_, windowRect_, aspectMode_);
    if (render == renderRect_)
        return;
    renderRect_ = render;
    VSK_INFO(kCategory, "UpdateRect", "Render rect change to ({}, {}), {}x{}", render.x, render.y, render.width,
             render.height);
    SetFilters(NeedsMipmaps(frameRect_, renderRect_),
               render.width == frameRect_.width && render.height == frameRect_.height);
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
    glBindVertexArray(vertexArray_);
    glBindBuffer(GL_ARRAY_BUFFER, vertexBuffer_);
    glBufferData(GL_ARRAY_BUFFER, sizeof(vertices), vertices, GL_STATIC_DRAW);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 16, reinterpret_cast<void*>(0));
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 16, reinterpret_cast<void*>(8));
    glEnableVertexAttribArray(1);
}

}  // namespace videosink
