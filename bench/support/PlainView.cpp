/*
 * Draws decoded 4:2:0 pictures into a full-screen X window with OpenGL and sets up the H.264
 * decoder for them. GlView::Open builds display, window, context, shader program and textures in
 * that order, then sends a small grey picture down the same path as later ones. The AVFrame
 * overload of Draw passes planes and strides to the other, which uploads each plane to its own
 * texture unit and swaps. Program and textures stay bound after Open, so Draw needs the context
 * still current on its thread.
 */
#include "bench/support/PlainView.h"

#include <unistd.h>

#include <cstdio>
#include <utility>

namespace ksbench {

namespace {

// No vertex buffer is needed, as the corner comes from the vertex number. Number 2 gives corner
// (0, 1), so position (-1, 1), the top left, and uv (0, 0): the flip puts the picture's first row
// at the top.
const char kVertexShader[] = R"(#version 130
out vec2 uv;
void main()
{
    vec2 corner = vec2(float(gl_VertexID & 1), float(gl_VertexID >> 1));
    uv = vec2(corner.x, 1.0 - corner.y);
    gl_Position = vec4(corner * 2.0 - 1.0, 0.0, 1.0);
}
)";

// BT.601, limited range: what x264 writes by default.
const char kFragmentShader[] = R"(#version 130
in vec2 uv;
uniform sampler2D plane_y;
uniform sampler2D plane_u;
uniform sampler2D plane_v;
void main()
{
    float y = 1.16438 * (texture(plane_y, uv).r - 0.0627451);
    float u = texture(plane_u, uv).r - 0.501961;
    float v = texture(plane_v, uv).r - 0.501961;
    gl_FragColor = vec4(clamp(vec3(y + 1.59603 * v, y - 0.391762 * u - 0.812968 * v, y + 2.01723 * u), 0.0, 1.0),
                        1.0);
}
)";

}  // namespace

// A moved-from Fd holds -1, so only the last owner closes the descriptor.
Fd::~Fd()
{
    if (m_fd >= 0)
        close(m_fd);
}

void Say(const char* line)
{
    std::printf("%s\n", line);
    std::fflush(stdout);
}

uint32_t Big32(const uint8_t* at)
{
    // The casts come before the shifts because a byte promotes to int, where 0x80 << 24 would not
    // fit. Bytes 00 00 01 02 give 258.
    return static_cast<uint32_t>(at[0]) << 24 | static_cast<uint32_t>(at[1]) << 16 |
           static_cast<uint32_t>(at[2]) << 8 | at[3];
}

GlView::~GlView()
{
    // The context is released before it is destroyed, and window and context go before m_dpy,
    // whose own destructor closes the connection after this body.
    if (m_context) {
        glXMakeCurrent(m_dpy.get(), None, nullptr);
        glXDestroyContext(m_dpy.get(), m_context);
    }
    if (m_window)
        XDestroyWindow(m_dpy.get(), m_window);
}

bool GlView::Open()
{
    m_dpy.reset(XOpenDisplay(nullptr));
    if (!m_dpy)
        return false;
    Display* d = m_dpy.get();
    const int screen = DefaultScreen(d);
    int attributes[] = {GLX_RGBA, GLX_DOUBLEBUFFER, GLX_RED_SIZE, 8, GLX_GREEN_SIZE, 8, GLX_BLUE_SIZE, 8, None};
    XVisualInfo* visual = glXChooseVisual(d, screen, attributes);
    if (!visual)
        return false;
    m_width = DisplayWidth(d, screen);
    m_height = DisplayHeight(d, screen);
    XSetWindowAttributes set{};
    set.colormap = XCreateColormap(d, RootWindow(d, screen), visual->visual, AllocNone);
    set.override_redirect = True;
    set.event_mask = StructureNotifyMask;
    m_window = XCreateWindow(d, RootWindow(d, screen), 0, 0, static_cast<unsigned>(m_width),
                             static_cast<unsigned>(m_height), 0, visual->depth, InputOutput, visual->visual,
                             CWColormap | CWOverrideRedirect | CWEventMask, &set);
    m_context = glXCreateContext(d, visual, nullptr, True);
    XFree(visual);
    if (!m_window || !m_context)
        return false;
    XMapRaised(d, m_window);
    // Waits until the server has mapped the window, since what is drawn into an unmapped window is
    // lost.
    for (XEvent e; XWindowEvent(d, m_window, StructureNotifyMask, &e), e.type != MapNotify;) {
    }
    // glewInit loads the GL functions through the current context, so it has to come second.
    if (!glXMakeCurrent(d, m_window, m_context) || glewInit() != GLEW_OK)
        return false;
    if (!BuildProgram())
        return false;
    glGenTextures(3, m_textures);
    for (int plane = 0; plane < 3; ++plane) {
        glActiveTexture(GL_TEXTURE0 + plane);
        glBindTexture(GL_TEXTURE_2D, m_textures[plane]);
        // The picture is drawn at its own size: luma one texel a pixel,
        // chroma interpolated up from half size.
        const GLint filter = plane == 0 ? GL_NEAREST : GL_LINEAR;
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    }
    // With the default alignment of 4, the second luma row of the grey picture below, stride 2,
    // would be read from offset 4, past the array's end.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glViewport(0, 0, m_width, m_height);
    // The software driver compiles the shaders at their first draw: do it
    // now, not on the stream's first picture.
    const uint8_t grey[4] = {128, 128, 128, 128};
    const uint8_t* planes[3] = {grey, grey, grey};
    const int strides[3] = {2, 1, 1};
    Draw(planes, strides, 2, 2);
    return true;
}

void GlView::Draw(const uint8_t* const planes[3], const int strides[3], int width, int height)
{
    for (int plane = 0; plane < 3; ++plane) {
        // Chroma sizes round up, so an odd last column or row keeps its sample: width 5 gives 3.
        const int w = plane == 0 ? width : (width + 1) / 2, h = plane == 0 ? height : (height + 1) / 2;
        glActiveTexture(GL_TEXTURE0 + plane);
        // Storage is made anew only when a plane's size changes; otherwise the upload below
        // overwrites it in place.
        if (m_sizes[plane][0] != w || m_sizes[plane][1] != h) {
            glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, w, h, 0, GL_RED, GL_UNSIGNED_BYTE, nullptr);
            m_sizes[plane][0] = w;
            m_sizes[plane][1] = h;
        }
        // Row length counts pixels, here one byte each, so a stride wider than the plane skips the
        // padding.
        glPixelStorei(GL_UNPACK_ROW_LENGTH, strides[plane]);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_RED, GL_UNSIGNED_BYTE, planes[plane]);
    }
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    glXSwapBuffers(m_dpy.get(), m_window);
}

void GlView::Draw(const AVFrame& picture)
{
    if (picture.format != AV_PIX_FMT_YUV420P && picture.format != AV_PIX_FMT_YUVJ420P)
        return;
    const uint8_t* planes[3] = {picture.data[0], picture.data[1], picture.data[2]};
    const int strides[3] = {picture.linesize[0], picture.linesize[1], picture.linesize[2]};
    Draw(planes, strides, picture.width, picture.height);
}

bool GlView::BuildProgram()
{
    const GLuint program = glCreateProgram();
    for (const auto& [type, text] :
         {std::pair{GL_VERTEX_SHADER, kVertexShader}, std::pair{GL_FRAGMENT_SHADER, kFragmentShader}}) {
        const GLuint shader = glCreateShader(type);
        const char* source = text;
        glShaderSource(shader, 1, &source, nullptr);
        glCompileShader(shader);
        GLint ok = 0;
        glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
        if (!ok)
            return false;
        glAttachShader(program, shader);
    }
    glLinkProgram(program);
    GLint linked = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    if (!linked)
        return false;
    glUseProgram(program);
    // Each sampler gets the texture unit its plane is bound to in Open. The calls act on the
    // program in use, so they follow glUseProgram.
    glUniform1i(glGetUniformLocation(program, "plane_y"), 0);
    glUniform1i(glGetUniformLocation(program, "plane_u"), 1);
    glUniform1i(glGetUniformLocation(program, "plane_v"), 2);
    return true;
}

CodecContext OpenDecoder(int threads)
{
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    CodecContext c(codec ? avcodec_alloc_context3(codec) : nullptr);
    if (!c)
        return nullptr;
    c->flags |= AV_CODEC_FLAG_LOW_DELAY;
    c->thread_type = FF_THREAD_SLICE;
    c->thread_count = threads;
    return avcodec_open2(c.get(), codec, nullptr) == 0 ? std::move(c) : nullptr;
}

}  // namespace ksbench
