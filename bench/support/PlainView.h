// The plain viewers' shared parts (groupcast_glass_peer, viewdeck_projection_peer):
// the benchmarks' references, which do a view's work with the libraries only
// (Xlib, GLX, libavcodec) and nothing of ours in the path.
#pragma once

#include <GL/glew.h>
#include <GL/glx.h>
#include <X11/Xlib.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <cstdint>
#include <memory>

#include "base/FfmpegHandles.h"

namespace ksbench {

using CodecContext = std::unique_ptr<AVCodecContext, ks::ffmpeg::CodecContextFree>;
using Frame = std::unique_ptr<AVFrame, ks::ffmpeg::FrameFree>;
using Packet = std::unique_ptr<AVPacket, ks::ffmpeg::PacketFree>;

struct DisplayClose {
    void operator()(Display* d) const { XCloseDisplay(d); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayClose>;

// A file descriptor closed with its owner.
class Fd {
public:
    explicit Fd(int fd = -1) : m_fd(fd) {}
    ~Fd();
    Fd(Fd&& other) noexcept : m_fd(other.m_fd) { other.m_fd = -1; }
    Fd(const Fd&) = delete;
    Fd& operator=(Fd&&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

// Prints one line to standard output at once (the benchmark waits for it).
void Say(const char* line);

// The 32-bit big-endian number at `at`.
uint32_t Big32(const uint8_t* at);

// A window over the whole screen of $DISPLAY with a GLX context that draws a
// 4:2:0 picture's Y, U and V planes as three textures, converted by a shader.
class GlView {
public:
    GlView() = default;
    ~GlView();
    GlView(const GlView&) = delete;
    GlView& operator=(const GlView&) = delete;

    // Maps the window, makes the context current on the calling thread and
    // draws once, so that the software driver has compiled its shaders before
    // the first picture. False when any step failed.
    bool Open();
    // Uploads the three planes of a `width` x `height` picture and swaps it
    // to the window. On the thread that opened the view.
    void Draw(const uint8_t* const planes[3], const int strides[3], int width, int height);
    // Draws a decoded frame when it is 4:2:0, as x264 writes it.
    void Draw(const AVFrame& picture);
    Window window() const { return m_window; }

private:
    bool BuildProgram();

    DisplayPtr m_dpy;
    Window m_window = 0;
    GLXContext m_context = nullptr;
    GLuint m_textures[3] = {};
    int m_sizes[3][2] = {};
    int m_width = 0, m_height = 0;
};

// libavcodec's H.264 decoder at its lowest delay: low-delay flag and slice
// threads only (frame threads would hold each picture back a frame per
// thread); `threads` 0 lets libavcodec choose. Null when it cannot open.
CodecContext OpenDecoder(int threads);

}  // namespace ksbench
