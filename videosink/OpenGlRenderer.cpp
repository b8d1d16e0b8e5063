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
void main()
{
    float y = texture(tex_y, textureOut).r;
    float u = texture(tex_u, textureOut).r - 0.5;
    float v = texture(tex_v, textureOut).r - 0.5;
    FragColor = vec4(y + 1.13983 * v, y - 0.39465 * u - 0.58060 * v, y + 2.03211 * u, 1.0);
}
)";

// Only the picture's own columns go into the texture (the row length skips
// the stride padding): padding bytes sampled by the linear filter at the
// picture's edges, or wrapped in from the far side, show as a green fringe.
void UploadPlane(unsigned texture, int unit, int location, uint32_t width, uint32_t height, uint32_t stride,
                 const uint8_t* plane)
{
    glActiveTexture(GL_TEXTURE0 + unit);
    glBindTexture(GL_TEXTURE_2D, texture);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, static_cast<GLint>(stride));
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RED, static_cast<GLsizei>(width), static_cast<GLsizei>(height), 0, GL_RED,
                 GL_UNSIGNED_BYTE, plane);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glGenerateMipmap(GL_TEXTURE_2D);
    glUniform1i(location, unit);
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
    windowId_ = windowId;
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
    glGenVertexArrays(1, &vertexArray_);
    glGenBuffers(1, &vertexBuffer_);
    glGenTextures(3, textures_);
    glObjects_ = true;
    // Plane rows are packed at their strides, which need not be multiples of 4
    // (raw pictures, odd chroma widths).
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    return true;
}

bool OpenGlRenderer::Render(const VideoFrame& frame)
{
    lastFrame_ = frame;
    const uint32_t chromaWidth = (frame.width + 1) / 2;
    UploadPlane(textures_[0], 0, yLocation_, frame.width, frame.height, frame.stride_y, frame.y);
    UploadPlane(textures_[1], 1, uLocation_, chromaWidth, frame.height / 2, frame.stride_u, frame.u);
    UploadPlane(textures_[2], 2, vLocation_, chromaWidth, frame.height / 2, frame.stride_v, frame.v);
    Paint();
    return true;
}

void OpenGlRenderer::Paint()
{
    UpdateRect();
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glShadeModel(GL_FLAT);
    for (int unit = 0; unit < 3; ++unit) {
        glActiveTexture(GL_TEXTURE0 + unit);
        glBindTexture(GL_TEXTURE_2D, textures_[unit]);
    }
    glBindVertexArray(vertexArray_);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    window_->SwapBuffers();
}

void OpenGlRenderer::UpdateRect()
{
    const Rect frame{0, 0, static_cast<int32_t>(lastFrame_.width), static_cast<int32_t>(lastFrame_.height)};
    if (frame != frameRect_) {
        frameRect_ = frame;
        VSK_INFO(kCategory, "UpdateRect", "Frame rect change to {}x{}", frame.width, frame.height);
    }
    const Rect window = GetClientArea(windowId_);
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
