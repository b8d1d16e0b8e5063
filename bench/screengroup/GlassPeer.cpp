// The glass-to-glass benchmark's fair reference: the screen group's work done
// with plain libraries, with nothing of ours in the path.
//
//   groupcast_glass_peer send <ip:port>...
//     XShm grabs of the root window of $DISPLAY 30 times a second, libyuv's
//     BGRA to NV12, FFmpeg's libx264 encoder with the group's x264 settings
//     for this screen size, each access unit sent to every listed viewer as
//     one packet of the group's framing (32-bit big-endian length and
//     timestamp, then the Annex B bytes) over TCP with Nagle off.
//   groupcast_glass_peer view <port>
//     A window over the whole screen of $DISPLAY; takes one sender on the
//     port, decodes each packet with libavcodec as it arrives (low delay,
//     slice threads only) and draws the picture at once: its Y, U and V
//     planes as three textures, converted by a shader, swapped to the window.
//     No playback clock and no queue: a picture shows when it is decoded.
//
// Both print "ready" once set up and end when their standard input closes.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <unistd.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
}
#include <libyuv.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench/support/PlainView.h"
#include "platform/stamps/StageStamps.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kFrameRate = 30;
// The sender is ours, but a length is still checked before it sizes a buffer.
constexpr uint32_t kMaxPacketBytes = 16u << 20;

using ksbench::Big32;
using ksbench::CodecContext;
using ksbench::DisplayPtr;
using ksbench::Fd;
using ksbench::Frame;
using ksbench::Packet;
using ksbench::Say;
namespace stamps = ks::platform::stamps;

// True once standard input has closed (the benchmark's signal to end).
bool InputClosed(int waitMs)
{
    pollfd p{0, POLLIN, 0};
    if (poll(&p, 1, waitMs) <= 0)
        return false;
    char buffer[256];
    return read(0, buffer, sizeof buffer) <= 0;
}

bool SendAll(int fd, const uint8_t* data, size_t size)
{
    while (size > 0) {
        const ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

void PutBig32(uint8_t* at, uint32_t v)
{
    at[0] = static_cast<uint8_t>(v >> 24);
    at[1] = static_cast<uint8_t>(v >> 16);
    at[2] = static_cast<uint8_t>(v >> 8);
    at[3] = static_cast<uint8_t>(v);
}

// ---- sender ----

// The root window grabbed through a shared-memory image.
class ShmGrab {
public:
    bool Open(Display* dpy)
    {
        m_dpy = dpy;
        const int screen = DefaultScreen(dpy);
        if (!XShmQueryExtension(dpy))
            return false;
        m_image = XShmCreateImage(dpy, DefaultVisual(dpy, screen), static_cast<unsigned>(DefaultDepth(dpy, screen)),
                                  ZPixmap, nullptr, &m_shm, static_cast<unsigned>(DisplayWidth(dpy, screen)),
                                  static_cast<unsigned>(DisplayHeight(dpy, screen)));
        if (!m_image || m_image->bits_per_pixel != 32)
            return false;
        m_shm.shmid = shmget(IPC_PRIVATE, static_cast<size_t>(m_image->bytes_per_line) * m_image->height,
                             IPC_CREAT | 0600);
        if (m_shm.shmid < 0)
            return false;
        m_shm.shmaddr = m_image->data = static_cast<char*>(shmat(m_shm.shmid, nullptr, 0));
        // Marked for removal now: it goes when both sides have detached.
        shmctl(m_shm.shmid, IPC_RMID, nullptr);
        if (m_shm.shmaddr == reinterpret_cast<char*>(-1)) {
            m_shm.shmaddr = m_image->data = nullptr;
            return false;
        }
        m_shm.readOnly = False;
        m_attached = XShmAttach(dpy, &m_shm) != 0;
        XSync(dpy, False);
        return m_attached;
    }
    ~ShmGrab()
    {
        if (m_attached)
            XShmDetach(m_dpy, &m_shm);
        if (m_shm.shmaddr)
            shmdt(m_shm.shmaddr);
        if (m_image) {
            m_image->data = nullptr;
            XDestroyImage(m_image);
        }
    }
    bool Grab() { return XShmGetImage(m_dpy, DefaultRootWindow(m_dpy), m_image, 0, 0, AllPlanes) != 0; }
    const uint8_t* bits() const { return reinterpret_cast<const uint8_t*>(m_image->data); }
    int stride() const { return m_image->bytes_per_line; }
    int width() const { return m_image->width; }
    int height() const { return m_image->height; }

private:
    Display* m_dpy = nullptr;
    XImage* m_image = nullptr;
    XShmSegmentInfo m_shm{};
    bool m_attached = false;
};

// FFmpeg's libx264 set as the group's x264 encoder sets x264 for a screen
// of this size: ultrafast preset (no hd mode), zero-latency tune, one
// thread, NV12 input, ABR at area / 432 + 3000 kbit/s (at most 10000), a
// VBV of 1.1 times that rate with a buffer of 0.8 times it, quantiser at
// most 45, no periodic key frames, 30 frames a second.
CodecContext OpenEncoder(int width, int height, int* kbps)
{
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    if (!codec)
        return nullptr;
    CodecContext c(avcodec_alloc_context3(codec));
    if (!c)
        return nullptr;
    const int rate = std::min(width * height / 432 + 3000, 10000);
    *kbps = rate;
    c->width = width;
    c->height = height;
    c->pix_fmt = AV_PIX_FMT_NV12;
    c->time_base = {1, kFrameRate};
    c->framerate = {kFrameRate, 1};
    c->thread_count = 1;
    c->bit_rate = int64_t{rate} * 1000;
    c->rc_max_rate = static_cast<int64_t>(rate * 1.1) * 1000;
    c->rc_buffer_size = static_cast<int>(rate * 0.8) * 1000;
    c->qmax = 45;
    AVDictionary* options = nullptr;
    av_dict_set(&options, "preset", "ultrafast", 0);
    av_dict_set(&options, "tune", "zerolatency", 0);
    av_dict_set(&options, "x264-params", "keyint=infinite", 0);
    const int opened = avcodec_open2(c.get(), codec, &options);
    av_dict_free(&options);
    return opened == 0 ? std::move(c) : nullptr;
}

int Send(const std::vector<std::string>& viewers)
{
    DisplayPtr dpy(XOpenDisplay(nullptr));
    ShmGrab grab;
    if (!dpy || !grab.Open(dpy.get())) {
        std::fprintf(stderr, "send: cannot grab the display through XShm\n");
        return 1;
    }
    int kbps = 0;
    CodecContext encoder = OpenEncoder(grab.width(), grab.height(), &kbps);
    Frame picture(av_frame_alloc());
    Packet packet(av_packet_alloc());
    if (!encoder || !picture || !packet) {
        std::fprintf(stderr, "send: cannot open libx264\n");
        return 1;
    }
    picture->format = AV_PIX_FMT_NV12;
    picture->width = grab.width();
    picture->height = grab.height();
    if (av_frame_get_buffer(picture.get(), 0) != 0)
        return 1;

    std::vector<Fd> sockets;
    for (const std::string& viewer : viewers) {
        const size_t colon = viewer.rfind(':');
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<uint16_t>(std::atoi(viewer.c_str() + colon + 1)));
        Fd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        const int on = 1;
        if (colon == std::string::npos || inet_pton(AF_INET, viewer.substr(0, colon).c_str(), &to.sin_addr) != 1 ||
            fd.get() < 0 || setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0 ||
            connect(fd.get(), reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
            std::fprintf(stderr, "send: cannot connect to %s\n", viewer.c_str());
            return 1;
        }
        sockets.push_back(std::move(fd));
    }
    Say("ready");

    std::vector<uint8_t> wire;
    const auto start = Clock::now();
    for (int64_t n = 0; !InputClosed(0); ++n) {
        std::this_thread::sleep_until(start + std::chrono::microseconds(n * 1000000 / kFrameRate));
        const int64_t grabbing = stamps::NowNs();
        if (!grab.Grab() || av_frame_make_writable(picture.get()) != 0)
            return 1;
        // The picture's timestamp is its grab's steady-clock millisecond, as
        // the group's is.
        const int64_t grabbed = stamps::NowNs();
        const uint32_t key = stamps::KeyOf(grabbed);
        stamps::StampAt(stamps::Stage::kCaptureBegin, key, grabbing);
        stamps::StampAt(stamps::Stage::kCaptured, key, grabbed);
        stamps::Stamp(stamps::Stage::kEncodeBegin, key);
        libyuv::ARGBToNV12(grab.bits(), grab.stride(), picture->data[0], picture->linesize[0], picture->data[1],
                           picture->linesize[1], grab.width(), grab.height());
        picture->pts = n;
        if (avcodec_send_frame(encoder.get(), picture.get()) != 0)
            return 1;
        while (avcodec_receive_packet(encoder.get(), packet.get()) == 0) {
            stamps::Stamp(stamps::Stage::kEncoded, key);
            wire.resize(8 + static_cast<size_t>(packet->size));
            PutBig32(wire.data(), static_cast<uint32_t>(packet->size));
            PutBig32(wire.data() + 4, key);
            std::memcpy(wire.data() + 8, packet->data, static_cast<size_t>(packet->size));
            av_packet_unref(packet.get());
            for (const Fd& s : sockets)
                if (!SendAll(s.get(), wire.data(), wire.size()))
                    return 1;
            stamps::Stamp(stamps::Stage::kQueued, key);
        }
    }
    return 0;
}

// ---- viewer ----

int View(int port)
{
    ksbench::GlView view;
    if (!view.Open()) {
        std::fprintf(stderr, "view: no OpenGL window on the display\n");
        return 1;
    }
    CodecContext decoder = ksbench::OpenDecoder(0);
    Frame picture(av_frame_alloc());
    Packet packet(av_packet_alloc());
    if (!decoder || !picture || !packet)
        return 1;
    Fd listener(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(static_cast<uint16_t>(port));
    const int on = 1;
    if (listener.get() < 0 || setsockopt(listener.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        bind(listener.get(), reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || listen(listener.get(), 1) != 0) {
        std::fprintf(stderr, "view: cannot listen on port %d\n", port);
        return 1;
    }
    Say("ready");
    int accepted = -1;
    while (accepted < 0) {
        pollfd p[2] = {{listener.get(), POLLIN, 0}, {0, POLLIN, 0}};
        if (poll(p, 2, -1) < 0 && errno != EINTR)
            return 1;
        if (p[1].revents && InputClosed(0))
            return 0;
        if (p[0].revents)
            accepted = accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC);
    }
    const Fd stream(accepted);
    setsockopt(stream.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);

    std::vector<uint8_t> buffer;
    std::vector<uint8_t> block(65536);
    for (;;) {
        pollfd p[2] = {{stream.get(), POLLIN, 0}, {0, POLLIN, 0}};
        if (poll(p, 2, -1) < 0 && errno != EINTR)
            return 1;
        if (p[1].revents && InputClosed(0))
            return 0;
        if (!p[0].revents)
            continue;
        const ssize_t n = recv(stream.get(), block.data(), block.size(), 0);
        if (n == 0)
            return 0;
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            return 1;
        }
        buffer.insert(buffer.end(), block.begin(), block.begin() + n);
        size_t used = 0;
        while (buffer.size() - used >= 8) {
            const uint32_t length = Big32(buffer.data() + used);
            if (length == 0 || length > kMaxPacketBytes) {
                std::fprintf(stderr, "view: packet length %u out of range\n", length);
                return 1;
            }
            if (buffer.size() - used - 8 < length)
                break;
            packet->data = buffer.data() + used + 8;
            packet->size = static_cast<int>(length);
            const uint32_t key = Big32(buffer.data() + used + 4);
            stamps::Stamp(stamps::Stage::kRead, key);
            if (avcodec_send_packet(decoder.get(), packet.get()) == 0)
                while (avcodec_receive_frame(decoder.get(), picture.get()) == 0) {
                    stamps::Stamp(stamps::Stage::kDecoded, key);
                    view.Draw(*picture);
                    stamps::Stamp(stamps::Stage::kDrawn, key);
                    av_frame_unref(picture.get());
                }
            used += 8 + length;
        }
        buffer.erase(buffer.begin(), buffer.begin() + static_cast<long>(used));
    }
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "send" && argc > 2)
        return Send(std::vector<std::string>(argv + 2, argv + argc));
    if (mode == "view" && argc == 3)
        return View(std::atoi(argv[2]));
    std::fprintf(stderr, "usage: groupcast_glass_peer send <ip:port>... | view <port>\n");
    return 2;
}
